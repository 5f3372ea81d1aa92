#pragma once
// A stand-in endpoint encoder on its own thread: takes its blocks from the distributor the way the
// real encoders do (polls every 2 ms, whole frames, pieces of a fixed size) and records what it got.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/encoders/encoderBase.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "base/util/stopFlag.h"
#include "tests/support/watchdog.h"

namespace pcmTest {

struct encoderBehaviour {
    uint64_t pieceBytes = 4096;
    unsigned pauseMicros = 0;  // after every piece
    int stopAfterBlocks = -1;  // unregister and end once this many blocks were taken whole
    bool stopMidBlock = false; // ...or after the first piece of that block
};

class recordingEncoder : public encoderBase {
public:
    using behaviour = encoderBehaviour;
    // called on the encoder's thread when it first sees block number n (from 0)
    using blockHook = std::function<void(uint64_t n)>;

    recordingEncoder(int sampleRate, int channels, behaviour b = {}, blockHook hook = {})
        : encoderBase(true, sampleRate, channels), m_frame(2 * channels), m_behaviour(b), m_hook(std::move(hook)),
          m_thread([this] { run(); })
    {
    }
    ~recordingEncoder() override { finish(); }

    void setup() override {}
    uint64_t demand_process(const int16_t*, uint64_t, uint8_t*, uint64_t) override { return 0; }

    void finish()
    {
        m_quit = true;
        if (m_thread.joinable()) m_thread.join();
    }

    std::vector<uint8_t> received() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }
    std::vector<uint64_t> blockSizes() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_blockSizes;
    }
    uint64_t receivedBytes() const { return m_receivedBytes.load(); }
    uint64_t blocksTaken() const { return m_blocksTaken.load(); }
    bool ended() const { return m_ended.load(); }

private:
    void run()
    {
        decodedDataDistributor& d = *gDecodedDataDistributor;
        bool inBlock = false;
        bool tookPieceOfLast = false;
        while (!m_quit) {
            const uint64_t available = d.encoderDataAvailable(this);
            if (!available) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (!inBlock) {
                inBlock = true;
                tookPieceOfLast = false;
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_blockSizes.push_back(available);
                }
                if (m_hook) m_hook(m_blocksTaken.load());
            }
            const uint64_t take = std::min(available, m_behaviour.pieceBytes) / m_frame * m_frame;
            if (!take) {
                // an encoder takes whole frames only: a partial one would never go
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const uint8_t* p = d.encoderDataPtr(this);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_received.insert(m_received.end(), p, p + take);
            }
            m_receivedBytes += take;
            d.encoderDataConsumed(this, take);
            const bool lastStop = m_behaviour.stopAfterBlocks >= 0 &&
                                  m_blocksTaken.load() == static_cast<uint64_t>(m_behaviour.stopAfterBlocks);
            if (lastStop && m_behaviour.stopMidBlock && !tookPieceOfLast) return leave();
            tookPieceOfLast = true;
            if (take == available) {
                inBlock = false;
                ++m_blocksTaken;
                if (m_behaviour.stopAfterBlocks >= 0 && !m_behaviour.stopMidBlock &&
                    m_blocksTaken.load() == static_cast<uint64_t>(m_behaviour.stopAfterBlocks))
                    return leave();
            }
            if (m_behaviour.pauseMicros) std::this_thread::sleep_for(std::chrono::microseconds(m_behaviour.pauseMicros));
        }
    }

    void leave()
    {
        unregisterFromDistributor();
        m_ended = true;
    }

    const uint64_t m_frame;
    const behaviour m_behaviour;
    const blockHook m_hook;
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_received;
    std::vector<uint64_t> m_blockSizes;
    std::atomic<uint64_t> m_receivedBytes{0};
    std::atomic<uint64_t> m_blocksTaken{0};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// An encoder without a thread: the test takes its blocks itself.
class plainEncoder : public encoderBase {
public:
    plainEncoder(bool registered, int sampleRate, int channels) : encoderBase(registered, sampleRate, channels) {}
    void setup() override {}
    uint64_t demand_process(const int16_t*, uint64_t, uint8_t*, uint64_t) override { return 0; }
};

using testSupport::watchdog;

} // namespace pcmTest
