/*
 * Sends level records to one client from a thread of its own until the client goes, an error
 * occurs or stop is called. Both levels and a publish count share one 64-bit word, so a single
 * atomic load gives a matching set. The thread marks itself finished at its end; the owner can
 * then destroy the stream, which joins the thread before closing the socket it was using.
 */
#include "admin/vu/vuLevelStream.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

#include "admin/vu/vuLog.h"
#include "admin/vu/vuSend.h"

// Each level takes 16 bits as level + 1, with 0 for none. Capping at 0xFFFE before adding 1 keeps
// the left level from spilling into the count. Count 3, left 50 and right -1 give
// 0x0000000300330000.
uint64_t vuPackLevels(uint32_t count, int left, int right) {
    const auto slot = [](int level) { return static_cast<uint64_t>(level < 0 ? 0 : std::min(level, 0xFFFE) + 1); };
    return (static_cast<uint64_t>(count) << 32) | (slot(left) << 16) | slot(right);
}

namespace {

uint32_t countOf(uint64_t packed) { return static_cast<uint32_t>(packed >> 32); }
int leftOf(uint64_t packed) { return static_cast<int>((packed >> 16) & 0xFFFF) - 1; }
int rightOf(uint64_t packed) { return static_cast<int>(packed & 0xFFFF) - 1; }

} // namespace

const std::string vuLevelStream::header = "HTTP/1.1 200 OK\r\nContent-Type: misc/vq-vu\r\n\r\n";

// A marker byte, then one byte for each level that exists, capped at 255: left 50 with right -1
// gives A5 32.
std::string vuLevelStream::record(int left, int right) {
    std::string bytes;
    if (left < 0 && right < 0) return bytes;
    bytes.push_back(static_cast<char>(0xA5));
    if (left >= 0) bytes.push_back(static_cast<char>(std::min(left, 255)));
    if (right >= 0) bytes.push_back(static_cast<char>(std::min(right, 255)));
    return bytes;
}

vuLevelStream::vuLevelStream(int socket, int periodMs, const vuPublishedLevels& levels)
    : m_socket(socket), m_periodMs(std::clamp(periodMs, minPeriodMs, maxPeriodMs)), m_levels(levels),
      m_countAtStart(countOf(levels.load())), m_thread(threadBody{this}) {}

vuLevelStream::~vuLevelStream() {
    stop();
    m_thread.joinIfStarted();
    ::close(m_socket);
}

void vuLevelStream::start(const std::string& threadName) { m_thread.start(threadName); }

void vuLevelStream::stop() {
    m_running = false;
    m_wake.wake();
}

int vuLevelStream::serve() {
    try {
        std::string pending = header;
        std::size_t offset = 0;
        while (m_running) {
            const vuSendResult sent = vuSendAll(m_socket, pending, offset, m_wake);
            // Here a wake means stop, so even a half-sent record is abandoned.
            if (sent == vuSendResult::woken) break;
            if (sent == vuSendResult::closed) {
                vuLog().info("[VUMETERSTREAM] The client closed the connection");
                break;
            }
            if (sent == vuSendResult::failed) {
                vuLog().warning("[VUMETERSTREAM] Socket error");
                break;
            }
            pending.clear();
            offset = 0;
            if (m_wake.wait(-1, 0, m_periodMs) == vuWake::result::woken) break;
            const uint64_t now = m_levels.load();
            // Until the first publish after this client came, pending stays empty and the next
            // send returns at once. From then on a record goes out every period, even when the
            // levels have not changed.
            if (countOf(now) != m_countAtStart) pending = record(leftOf(now), rightOf(now));
        }
    } catch (const std::exception& failure) {
        vuLog().error(std::string("[VUMETERSTREAM] ") + failure.what());
    } catch (...) {
        vuLog().error("[VUMETERSTREAM] Unknown exception");
    }
    // Set last on every way out, so whoever frees a finished stream has hardly anything to wait
    // for in the join.
    m_finished = true;
    return 0;
}
