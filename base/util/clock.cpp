/*
 * Reads the time of day through gettimeofday, as plain seconds or as milliseconds scaled by a
 * shared atomic multiplier, for which setTimeMultiplier never stores a value below 1.
 */
#include "base/util/clock.h"

#include <sys/time.h>

std::atomic<std::int64_t> gTimeMultiplier{1};

bool setTimeMultiplier(std::int64_t value) {
    const bool accepted = value > 0;
    gTimeMultiplier.store(accepted ? value : 1);
    return accepted;
}

double wallClockSeconds() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

std::uint64_t timeMillis() {
    timeval now;
    gettimeofday(&now, nullptr);
    const std::uint64_t millis =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_usec) / 1000u;
    // The product is unsigned and wraps modulo 2^64.
    return millis * static_cast<std::uint64_t>(gTimeMultiplier.load());
}
