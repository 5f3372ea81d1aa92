/*
 * Grants a sender as many bytes as the time since m_creditStart allows at the stream's rate, less
 * the bytes already taken. The caller asks computeCredit, sends, and reports the real amount
 * through take; millisUntilFloor tells how long to wait for the next grant. restartCredit begins a
 * new count.
 */
#include "outputs/pacing/byteCredit.h"

#include <cmath>

#include "base/buffers/lockedRingBuffer.h"
#include "outputs/log/streamLog.h"
#include "base/util/clock.h"

byteCredit::byteCredit(int32_t bitRate, lockedRingBuffer& ring, std::string logTag, std::function<bool()> debugOn)
    : m_bitRate(bitRate), m_ring(ring), m_logTag(std::move(logTag)), m_debugOn(std::move(debugOn)),
      m_clock([] { return timeMillis(); })
{
}

void byteCredit::restartCredit()
{
    m_creditStart = m_clock();
    m_creditTaken = 0;
}

double byteCredit::effectiveRate()
{
    const double rate = m_ring.rate();
    // A negative ring rate stands for not measured yet; a measured 0 is used as it is and lets no
    // credit grow.
    return rate < 0.0 ? static_cast<double>(m_bitRate) : rate;
}

uint64_t byteCredit::rawCredit()
{
    const uint64_t now = m_clock();
    if (now < m_creditStart)
        return 0;
    // Bits per second over 8000 are bytes per millisecond: 128000 gives 16.
    return static_cast<uint64_t>(effectiveRate() / 8000.0 * static_cast<double>(now - m_creditStart));
}

uint64_t byteCredit::millisUntilFloor()
{
    const uint64_t floor = m_bitRate > 0 ? static_cast<uint64_t>(m_bitRate / 24) : 0;
    const uint64_t now = m_clock();
    const double rate = effectiveRate();
    // computeCredit restarts the count and grants the floor when the clock lies before the start,
    // so there is nothing to wait for.
    if (now < m_creditStart)
        return 0;
    if (rate <= 0.0)
        return UINT64_MAX; // no credit ever grows at that rate
    // the first millisecond at which raw, computed as computeCredit does, reaches taken plus floor
    const uint64_t target = m_creditTaken + floor;
    const auto rawAt = [rate](uint64_t elapsed) {
        return static_cast<uint64_t>(rate / 8000.0 * static_cast<double>(elapsed));
    };
    // The division only estimates, and rounding may miss by a step, so the loops settle the exact
    // millisecond. At 128000 bit/s with nothing taken the floor is 5333 bytes: 333 ms give 5328,
    // 334 ms give 5344, so the answer is 334.
    uint64_t elapsed = static_cast<uint64_t>(std::ceil(static_cast<double>(target) * 8000.0 / rate));
    while (elapsed > 0 && rawAt(elapsed - 1) >= target)
        --elapsed;
    while (rawAt(elapsed) < target)
        ++elapsed;
    const uint64_t due = m_creditStart + elapsed;
    return due > now ? due - now : 0;
}

uint64_t byteCredit::computeCredit()
{
    const uint64_t floor = m_bitRate > 0 ? static_cast<uint64_t>(m_bitRate / 24) : 0;
    const uint64_t now = m_clock();
    if (now < m_creditStart) {
        streamLog().warning(m_logTag + "error: Timer skew negative!");
        restartCredit();
        return floor;
    }
    const uint64_t elapsed = now - m_creditStart;
    const uint64_t raw = static_cast<uint64_t>(effectiveRate() / 8000.0 * static_cast<double>(elapsed));
    // A rate that fell can put raw below what was taken; the test keeps the unsigned subtraction
    // from wrapping.
    uint64_t credit = raw > m_creditTaken ? raw - m_creditTaken : 0;
    const auto cap = static_cast<uint64_t>(effectiveRate() / 8.0 * capSeconds);
    // At 128000 bit/s the cap is 48000 bytes. After 10 s with nothing taken raw is 160000, so
    // 112000 are booked as taken and 48000 granted.
    if (credit > cap) {
        // what lies beyond the cap is given up for good
        m_creditTaken = raw - cap;
        credit = cap;
    }
    // Nothing is booked here, so small credit goes on growing until it makes a piece worth
    // sending.
    if (credit < floor)
        return 0;
    if (m_debugOn && m_debugOn()) {
        const uint64_t bps = elapsed ? raw * 1000 / elapsed : 0;
        streamLog().debug(m_logTag + "delta=" + std::to_string(elapsed) + " raw_credit=" +
                          std::to_string(raw) + " credit=" + std::to_string(credit) +
                          " BPS=" + std::to_string(bps));
    }
    return credit;
}
