#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/decodeWiring.h"
#include "audio/decoders/decoderRegistry.h"
#include "audio/decodethread/decode.h"
#include "base/util/stopFlag.h"
#include "metadata/core/metadata.h"
#include "tests/audio/decodethread/decodeTestSupport.h"
#include "tests/support/files.h"
#include "tests/support/waitUntil.h"
#include "tests/support/watchdog.h"

namespace {

using decodeTest::scriptedPlaylist;
using decodeTest::station;
using namespace std::chrono_literals;

int32_t discard(uint32_t, uint32_t, const int16_t*, int64_t) { return 0; }

// A FLAC stream whose writer has handed over only its start and then goes quiet: the decoder's worker
// blocks reading, so the decoder waits for a block that does not come.
class stalledFlac {
public:
    explicit stalledFlac(station& s)
    {
        const std::vector<uint8_t> bytes = testSupport::readBytes(s.flac("stalled.flac", 2.0));
        int ends[2];
        if (pipe(ends) != 0)
            throw std::runtime_error("pipe failed");
        m_writeEnd = ends[1];
        // within what the pipe holds, so this does not block; the metadata and some frames
        const std::size_t start = std::min<std::size_t>(bytes.size() / 2, 32768);
        if (::write(m_writeEnd, bytes.data(), start) != static_cast<ssize_t>(start))
            throw std::runtime_error("short write into the pipe");
        std::FILE* file = fdopen(ends[0], "rb");
        m_decoder = decoderRegistry().make("flac");
        metadata tags;
        m_decoder->fileLengthSeconds(file, "stalled.flac", tags, &discard);
    }
    ~stalledFlac()
    {
        // the worker's read ends, then the decoder joins it and closes the file it owns
        ::close(m_writeEnd);
        m_decoder.reset();
    }
    void decodeUntilItEnds()
    {
        while (m_decoder->diskDecode()) {
        }
    }

private:
    int m_writeEnd = -1;
    std::unique_ptr<abstractDecoder> m_decoder;
};

TEST(stopWake, aStopEndsEveryWaitOfTheDecodePathPromptly)
{
    testSupport::watchdog dog(120);
    struct waitCase {
        const char* name;
        // made ready on the test's thread; the call it gives runs on a thread of its own until the
        // stop ends it
        std::function<std::function<void()>(station&)> prepare;
    };
    const auto liveCalls = [](const char* type, bool (abstractDecoder::*call)()) {
        return [type, call](station&) -> std::function<void()> {
            std::shared_ptr<abstractDecoder> decoder = decoderRegistry().make(type);
            return [decoder, call] {
                while (!stopRequested())
                    ((*decoder).*call)();
            };
        };
    };
    const waitCase cases[] = {
        {"FLAC decoder waiting for its worker's next block",
         [](station& s) -> std::function<void()> {
             auto flac = std::make_shared<stalledFlac>(s);
             return [flac] { flac->decodeUntilItEnds(); };
         }},
        {"MP3 decoder waiting for the DJ's stream", liveCalls("mp3", &abstractDecoder::djDecode)},
        {"MP3 decoder waiting for the relayed stream", liveCalls("mp3", &abstractDecoder::relayDecode)},
        {"WAV decoder waiting for captured sound", liveCalls("wav", &abstractDecoder::captureDecode)},
        {"decode thread idle with nothing to play",
         [](station&) -> std::function<void()> {
             auto empty = std::make_shared<scriptedPlaylist>(std::vector<scriptedPlaylist::step>{});
             decodeSurface surface = decodeSurfaceOfRun();
             surface.playlist = empty->access();
             auto thread = std::make_shared<decode>(std::move(surface));
             return [empty, thread] { (*thread)(); };
         }},
    };
    for (const waitCase& c : cases) {
        station s;
        std::function<void()> wait = c.prepare(s);
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            wait();
            returned = true;
        });
        // long enough for the call to be asleep in its wait
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(returned.load()) << c.name << ": returned before the stop";
        const auto stopAt = std::chrono::steady_clock::now();
        setStopRequested(true);
        EXPECT_TRUE(testSupport::waitUntil([&] { return returned.load(); }, 2s)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 2s) << c.name;
        waiter.join();
        wait = {};
        setStopRequested(false);
    }
    EXPECT_FALSE(dog.fired());
}

} // namespace
