#pragma once
// The two clocks: the wall clock and the scaled millisecond clock.

#include <atomic>
#include <cstdint>

// written at start-up from the option timemultiplier; read by timeMillis
extern std::atomic<std::int64_t> gTimeMultiplier;

// Stores the multiplier. A value of 0 or less is stored as 1 and the call returns false,
// so the caller can log a warning; true when the value was taken as given.
bool setTimeMultiplier(std::int64_t value);

// the time of day in seconds, with microseconds
double wallClockSeconds();
// milliseconds since the epoch multiplied by gTimeMultiplier
std::uint64_t timeMillis();
