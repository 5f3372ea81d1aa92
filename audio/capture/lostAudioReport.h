#pragma once
// Sums the captured audio that found no room in the ring, so that the warning about it is posted at
// most once per spacing: the first loss at once, later ones summed until the spacing has passed.

#include <chrono>
#include <cstdint>

class lostAudioReport {
public:
    using clock = std::chrono::steady_clock;

    explicit lostAudioReport(clock::duration spacing) : m_spacing(spacing) {}

    // the bytes to report now (the sum since the last report), or 0 while a report is not due
    uint64_t add(uint64_t bytes, clock::time_point now);
    // the bytes lost since the last report, which are then cleared
    uint64_t takeUnreported();

private:
    const clock::duration m_spacing;
    bool m_reported = false;
    clock::time_point m_lastReport{};
    uint64_t m_unreported = 0;
};
