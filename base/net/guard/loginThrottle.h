#pragma once
// Slows password guessing per client address. After `freeFailures` failures from one address within
// `window`, every further attempt from it, right or wrong, is answered only after a delay that doubles
// from `firstDelay` up to `longestDelay`; a success (once its delayed answer is given) or `quietReset`
// without attempts forgets the address. Thread-safe; the table holds at most `maxAddresses`, the
// longest-quiet address giving way, so a flood of addresses costs bounded memory.
// The caller holds the answer for the delay without blocking its thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

class loginThrottle {
public:
    using clock = std::chrono::steady_clock;

    struct limits {
        unsigned freeFailures = 5;
        clock::duration window = std::chrono::minutes(1);
        clock::duration firstDelay = std::chrono::seconds(1);
        clock::duration longestDelay = std::chrono::seconds(30);
        clock::duration quietReset = std::chrono::minutes(10);
        std::size_t maxAddresses = 4096;
    };

    loginThrottle();
    explicit loginThrottle(limits bounds);

    // records this attempt's outcome; returns how long to hold its answer (zero while not throttled)
    clock::duration answerDelay(const std::string& address, bool succeeded, clock::time_point now);
    // the failures counted for the address within the window (for log lines)
    unsigned recentFailures(const std::string& address, clock::time_point now) const;

private:
    struct record {
        std::deque<clock::time_point> failures;  // within the window, oldest first
        clock::duration nextDelay{};              // zero: not throttled
        clock::time_point lastAttempt{};
    };

    void forgetOld(record& entry, clock::time_point now) const;
    void makeRoom(clock::time_point now);

    const limits m_limits;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, record> m_records;
};
