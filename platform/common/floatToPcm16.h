#pragma once
// Float PCM in -1..1 to the 16-bit samples the codec takes.

#include <cstddef>
#include <cstdint>

// Scales by 32768, rounds to nearest (ties to even), saturates to the 16-bit range; NaN
// becomes 0. `out` holds `count` values and must not overlap `in`.
void floatToPcm16(const float* in, size_t count, int16_t* out);
