// The capture device of the test station: capturedevice names a file of raw 16-bit PCM, which this
// device plays in a loop at real time for the rate and channels the capture asks for.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "audio/capture/captureDevice.h"

namespace {

// Plays the bytes of a file as a sound card would deliver them, never handing out more than the
// elapsed time accounts for. The setters accept any value, and the channels and rate they keep fix
// the bytes due per second. The first read starts the clock; each read compares what is due since
// then with what was delivered. Set the format before reading, since a new rate would apply to all
// the time already elapsed.
class toneFileDevice : public captureDevice {
public:
    int open(const std::string& path) override {
        std::ifstream file(path, std::ios::binary);
        if (!file) return ENOENT;
        m_pcm.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // At least 4 bytes, one 16-bit stereo frame, are required, so that read() never takes a
        // remainder by zero.
        return m_pcm.size() < 4 ? EINVAL : 0;
    }
    setupAnswer setFormat(int format) override { return {0, format}; }
    setupAnswer setChannels(int channels) override {
        m_channels = channels;
        return {0, channels};
    }
    setupAnswer setSampleRate(int sampleRate) override {
        m_sampleRate = sampleRate;
        return {0, sampleRate};
    }

    readAnswer read(void* into, std::size_t n, int waitMs) override {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        if (!m_started) {
            m_started = true;
            m_start = now;
        }
        readAnswer answer;
        const uint64_t frameBytes = static_cast<uint64_t>(m_channels) * 2;
        const uint64_t bytesPerSecond = static_cast<uint64_t>(m_sampleRate) * frameBytes;
        const auto dueAfter = [&](steady_clock::time_point at) {
            const uint64_t us = static_cast<uint64_t>(duration_cast<microseconds>(at - m_start).count());
            // Rounds down to whole frames. At 44100 Hz stereo, 12345 us give 2177 bytes, cut to
            // 2176, or 544 frames.
            return us * bytesPerSecond / 1000000 / frameBytes * frameBytes;
        };
        uint64_t due = dueAfter(now);
        if (due <= m_delivered) {
            // a device delivers about every 10 ms
            std::this_thread::sleep_for(milliseconds(std::min(waitMs, 10)));
            due = dueAfter(steady_clock::now());
            if (due <= m_delivered) {
                answer.timedOut = true;
                return answer;
            }
        }
        // What does not fit into n stays due, so the next read can fetch it without sleeping.
        const uint64_t count = std::min<uint64_t>(due - m_delivered, n);
        uint8_t* bytes = static_cast<uint8_t*>(into);
        for (uint64_t i = 0; i < count; ++i) bytes[i] = m_pcm[(m_delivered + i) % m_pcm.size()];
        m_delivered += count;
        answer.bytes = static_cast<std::size_t>(count);
        return answer;
    }
    void close() override { m_pcm.clear(); }

private:
    std::vector<uint8_t> m_pcm;
    int m_channels = 2;
    int m_sampleRate = 44100;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_start;
    uint64_t m_delivered = 0;
};

} // namespace

std::unique_ptr<captureDevice> makeCaptureDevice() { return std::make_unique<toneFileDevice>(); }
