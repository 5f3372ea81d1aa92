#pragma once
// Helpers of the encoder tests: log capture, a distributor for the run, a stand-in stream sender that
// empties an output ring, the test programme, the decode-thread side of the hand-off and an ADTS walk.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/encoders/framework/encoderLog.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/pcmLog.h"
#include "base/buffers/lockedRingBuffer.h"
#include "base/util/stopFlag.h"
#include "tests/support/adts.h"
#include "tests/support/watchdog.h"
#include "tests/platform/aacenc/codecTestTools.h"
#include "tests/support/scopedGlobal.h"

namespace encoderTest {

using line = std::pair<char, std::string>;

// Collects the encoders' and the PCM path's log lines while it lives.
class logCapture {
public:
    logCapture()
    {
        encoderLog().setHook([this](char type, const std::string& text) { add(type, text); });
        pcmLog().setHook([this](char type, const std::string& text) { add(type, "pcm: " + text); });
    }
    ~logCapture()
    {
        encoderLog().setHook({});
        pcmLog().setHook({});
    }
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;

    std::vector<line> lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    int count(char type, const std::string& text) const
    {
        int n = 0;
        for (const auto& l : lines())
            if (l.first == type && l.second == text) ++n;
        return n;
    }
    int countEndingWith(char type, const std::string& tail) const
    {
        int n = 0;
        for (const auto& l : lines())
            if (l.first == type && l.second.size() >= tail.size() &&
                l.second.compare(l.second.size() - tail.size(), tail.size(), tail) == 0)
                ++n;
        return n;
    }
    std::vector<std::string> ofType(char type) const
    {
        std::vector<std::string> texts;
        for (const auto& l : lines())
            if (l.first == type) texts.push_back(l.second);
        return texts;
    }
    std::string dump() const
    {
        std::ostringstream out;
        for (const auto& l : lines()) out << l.first << ' ' << l.second << '\n';
        return out.str();
    }

private:
    void add(char type, const std::string& text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.emplace_back(type, text);
    }
    mutable std::mutex m_lock;
    std::vector<line> m_lines;
};

using testSupport::watchdog;

// The distributor of one test, installed as the process's one.
class distributorScope {
public:
    distributorScope() { setStopRequested(false); }
    decodedDataDistributor distributor;
    testSupport::scopedGlobal<decodedDataDistributor> installed{gDecodedDataDistributor, &distributor};
};

// The stream sender's side of an output ring: reads everything on its own thread. With holdUntilFull
// it first waits until the ring is (almost) full, as a sender whose server is down would.
class ringReader {
public:
    explicit ringReader(lockedRingBuffer& ring, bool holdUntilFull = false)
        : m_ring(ring), m_hold(holdUntilFull), m_thread([this] { run(); })
    {
    }
    ~ringReader() { finish(); }

    // reads what the ring still holds and ends the thread; call once the writer has ended
    std::vector<uint8_t> finish()
    {
        m_quit = true;
        if (m_thread.joinable()) m_thread.join();
        return m_bytes;
    }
    bool sawFullRing() const { return m_sawFull.load(); }
    void release() { m_hold = false; }

private:
    void run()
    {
        std::vector<uint8_t> piece(16384);
        while (m_hold && !m_quit) {
            if (m_ring.space() < 4096) {
                m_sawFull = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (m_hold && !m_quit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (;;) {
            const bool last = m_quit.load();
            const uint32_t n = m_ring.read(piece.data(), uint32_t(piece.size()));
            m_bytes.insert(m_bytes.end(), piece.begin(), piece.begin() + n);
            if (n) continue;
            if (last) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    lockedRingBuffer& m_ring;
    std::atomic<bool> m_hold;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_sawFull{false};
    std::vector<uint8_t> m_bytes;
    std::thread m_thread;
};

// 44.1 kHz stereo as the decode thread delivers it: noise, a 1 kHz tone, noise.
struct programme {
    static constexpr int rate = 44100;
    static constexpr int channels = 2;
    static constexpr double noiseSeconds = 2.0;
    static constexpr double toneSeconds = 10.0;
    std::vector<int16_t> samples;
    double seconds() const { return double(samples.size()) / channels / rate; }
};

// Repeatable (-R): the noise is the same in every run, so a run that fails can be run again.
inline std::vector<int16_t> soxRaw(const codecTest::tempDir& dir, const std::string& synth, int rate, int channels)
{
    const std::string path = dir.file("part.raw");
    std::ostringstream cmd;
    cmd << "sox -R -n -r " << rate << " -c " << channels << " -b 16 -e signed-integer -L -t raw '" << path
        << "' synth " << synth;
    const codecTest::commandResult r = codecTest::run(dir, cmd.str());
    if (r.status != 0) throw std::runtime_error("sox failed: " + r.err);
    return codecTest::toSamples(codecTest::readBytes(path));
}

inline programme makeProgramme(const codecTest::tempDir& dir, double toneSeconds = programme::toneSeconds)
{
    programme p;
    const std::string noise = std::to_string(programme::noiseSeconds) + " whitenoise gain -12";
    const std::string tone = std::to_string(toneSeconds) + " sine 1000 gain -6";
    for (const std::string& part : {noise, tone, noise}) {
        const auto s = soxRaw(dir, part, programme::rate, programme::channels);
        p.samples.insert(p.samples.end(), s.begin(), s.end());
    }
    return p;
}

// The decode thread's side: blocks of blockFrames (0: one second), each followed by the wait for every
// encoder, then two one-second blocks of silence: an encoder reports a piece as taken before it encodes
// it, and the codec holds its delay, so the programme has surely left the encoder only once the second
// silent block is taken.
constexpr double trailingSilenceSeconds = 2.0;

inline void play(decodedDataDistributor& d, const std::vector<int16_t>& samples, int rate = programme::rate,
                 int channels = programme::channels, bool trailingSilence = true, size_t blockFrames = 0)
{
    const size_t second = size_t(rate) * channels;
    const size_t block = blockFrames ? blockFrames * channels : second;
    for (size_t pos = 0; pos < samples.size() && !stopRequested(); pos += block) {
        const size_t n = std::min(block, samples.size() - pos);
        d.setDecodedData(rate, channels, samples.data() + pos, n * 2);
        d.waitAllConsumed();
    }
    const std::vector<int16_t> silence(second, 0);
    for (int i = 0; trailingSilence && i < 2 && !stopRequested(); ++i) {
        d.setDecodedData(rate, channels, silence.data(), silence.size() * 2);
        d.waitAllConsumed();
    }
}

using testSupport::adtsSamplingIndex;
using testSupport::adtsSummary;
using testSupport::walkAdts;

// The bit rate of the whole stream as ffprobe reads it packet by packet: the bytes of every packet over
// their summed duration; 0 when ffprobe fails. (ffprobe's stream figure for raw ADTS is an estimate from
// the first frames, which a constant-rate codec may spend above the rate out of its bit reservoir.)
inline double packetBitRate(const codecTest::tempDir& dir, const std::string& path)
{
    const codecTest::commandResult r =
        codecTest::run(dir, "ffprobe -v error -select_streams a:0 -show_entries packet=size,duration_time "
                            "-of default=noprint_wrappers=1 '" + path + "'");
    if (r.status != 0) return 0;
    double bytes = 0;
    double seconds = 0;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const char* value = line.c_str() + eq + 1;
        if (key == "size") bytes += std::strtod(value, nullptr);
        if (key == "duration_time") seconds += std::strtod(value, nullptr);
    }
    return seconds > 0 ? bytes * 8 / seconds : 0;
}

// The stream decoded by the command-line decoder of its format into WAV.
struct decodedStream {
    codecTest::commandResult decoder;
    codecTest::wavData wav;
    double seconds() const { return wav.channels && wav.rate ? double(wav.samples.size()) / wav.channels / wav.rate : 0; }
};

inline decodedStream decode(const codecTest::tempDir& dir, const std::vector<uint8_t>& stream, bool aac)
{
    const std::string in = dir.file(aac ? "stream.aac" : "stream.mp3");
    const std::string wav = dir.file("decoded.wav");
    codecTest::writeBytes(in, stream);
    decodedStream d;
    d.decoder = codecTest::run(dir, aac ? "faad -o '" + wav + "' '" + in + "'" : "mpg123 -q -w '" + wav + "' '" + in + "'");
    d.wav = codecTest::readWav(codecTest::readBytes(wav));
    return d;
}

} // namespace encoderTest
