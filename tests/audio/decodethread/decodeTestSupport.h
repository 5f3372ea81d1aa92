#pragma once
// The world of one decode-thread test: the global objects of a run, a counting encoder registered
// with the distributor, a playlist that answers from a script, fixture files made with the installed
// tools, and the thread itself, always stopped and joined at the end.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/decodethread/decode.h"
#include "audio/decodethread/playlistAccess.h"
#include "audio/encoders/encoderBase.h"
#include "audio/sources/titleRecord.h"
#include "base/threads/thread.h"
#include "tests/support/channelCapture.h"
#include "tests/support/logCapture.h"
#include "tests/support/tempFolder.h"
#include "tests/support/scopedGlobal.h"

class broadcastStallManager;
class decodedDataDistributor;
class djMgr;
class dspManager;
class lockedRingBuffer;

namespace decodeTest {

// sets an option as a configuration line would
void setOption(const char* name, const char* value);

// the open descriptors of the process
int openDescriptorCount();

// An endpoint encoder on its own thread: takes every block from the distributor as the real ones do
// (2 ms polls, pieces) and keeps what it got. The hook runs on the encoder's thread at the first
// piece of block n (from 0), before that piece is taken.
class recordingEncoder : public encoderBase {
public:
    using blockHook = std::function<void(uint64_t n)>;

    explicit recordingEncoder(blockHook hook = {});
    ~recordingEncoder() override;

    void setup() override {}
    uint64_t demand_process(const int16_t*, uint64_t, uint8_t*, uint64_t) override { return 0; }

    uint64_t receivedBytes() const { return m_receivedBytes.load(); }
    std::vector<uint8_t> received() const;

private:
    void run();

    blockHook m_hook;
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_received;
    std::atomic<uint64_t> m_receivedBytes{0};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// A playlist whose answers come from a script, one step per request; past the end it is empty. It
// notes, at every request, how much audio the encoder had received and which title the playlist
// source had stored, so a test can tell what each file gave.
class scriptedPlaylist {
public:
    struct step {
        std::string path;                 // the current entry (empty: nothing to play)
        std::vector<std::string> next;    // look-ahead entries
        std::string failure;              // thrown as std::runtime_error instead of answering
    };
    struct request {
        std::chrono::steady_clock::time_point at;
        uint64_t receivedBefore = 0;
        bool hadTitle = false;
        titleRecord storedTitle;
    };

    explicit scriptedPlaylist(std::vector<step> script, const recordingEncoder* encoder = nullptr);

    playlistAccess access();
    std::vector<request> requests() const;
    std::size_t requestCount() const;
    // the next request gets this step, and the playlist tells the change as a queued list does
    void queueNext(step next);

private:
    playlistSong answer();

    std::vector<step> m_script;
    const recordingEncoder* m_encoder;
    mutable std::mutex m_lock;
    std::vector<request> m_requests;
    std::function<void()> m_changeObserver;
};

// The global objects of a run (DJ manager, input rings, distributor without cross-fading, DSP manager
// with its gain stages, stall manager) and the live-source probes (capture off, the DJ manager's
// on-air DJ, no relay). The stop flag and the next-song request are clear at the start and at the end.
class station {
public:
    station();
    ~station();
    station(const station&) = delete;
    station& operator=(const station&) = delete;

    // the lines of the decode thread and its decoders
    testSupport::channelCapture& log() { return m_decodeLog; }
    const testSupport::tempFolder& folder() const { return m_folder; }

    // fixture files of the given length: a 44100 Hz stereo tone, converted by the tool of the format
    std::string wav(const std::string& name, double seconds);
    std::string mp3(const std::string& name, double seconds);
    std::string flac(const std::string& name, double seconds);
    std::string ogg(const std::string& name, double seconds);
    std::string write(const std::string& name, const std::string& bytes);

    // A DJ account that is enabled and then put on the air with the given stream type (run
    // permission asked until granted, bounded). False when it did not get on.
    bool djOnAir(const std::string& name, const std::string& streamType);
    void djLeaves(const std::string& name);
    void feedDJ(const std::vector<uint8_t>& bytes);

    // the decode thread over the access given; stop() sets the stop flag and joins
    void start(playlistAccess access, failureBackoff::schedule retries = {});
    // the same, with the endpoints' queue told by the function given
    void start(playlistAccess access, std::function<std::chrono::microseconds()> queuedForEndpoints);
    void start();
    void stop();

private:
    testSupport::logCapture m_log;
    testSupport::channelCapture m_decodeLog;
    testSupport::tempFolder m_folder;
    std::unique_ptr<djMgr> m_djs;
    std::unique_ptr<lockedRingBuffer> m_djRing;
    std::unique_ptr<lockedRingBuffer> m_captureRing;
    std::unique_ptr<lockedRingBuffer> m_relayRing;
    std::unique_ptr<decodedDataDistributor> m_distributor;
    std::unique_ptr<dspManager> m_dsp;
    std::unique_ptr<broadcastStallManager> m_stalls;
    testSupport::globalInstalls m_installed;
    std::unique_ptr<Tthread<decode>> m_thread;
};

// PCM bytes of a 44100 Hz stereo signal of that length, as sox makes it
uint64_t pcmBytes(double seconds);

} // namespace decodeTest
