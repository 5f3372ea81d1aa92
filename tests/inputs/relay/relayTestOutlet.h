#pragma once
// A relay outlet for tests: the audio goes into a ring of the test's own, the titles into a list.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "audio/sources/titleRecord.h"
#include "base/buffers/lockedRingBuffer.h"
#include "inputs/relay/relayOutlet.h"

namespace relayTest {

class testOutlet {
public:
    explicit testOutlet(uint32_t ringSize = 1u << 20) : ring(ringSize) {}

    relayOutlet make()
    {
        relayOutlet::binding parts;
        parts.ring = &ring;
        parts.relayIsLive = [this] { return live.load(); };
        parts.setTitle = [this](const titleRecord& record) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_titles.push_back(record);
        };
        parts.forgetTitle = [this] {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_forgotten;
        };
        return relayOutlet(std::move(parts));
    }
    std::vector<titleRecord> titles()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_titles;
    }
    int forgotten()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_forgotten;
    }
    // everything in the ring, taken out
    std::string drain()
    {
        std::string bytes(ring.fill(), '\0');
        bytes.resize(ring.read(&bytes[0], static_cast<uint32_t>(bytes.size())));
        return bytes;
    }

    lockedRingBuffer ring;
    std::atomic<bool> live{true};

private:
    std::mutex m_lock;
    std::vector<titleRecord> m_titles;
    int m_forgotten = 0;
};

} // namespace relayTest
