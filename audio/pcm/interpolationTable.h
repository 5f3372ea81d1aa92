#pragma once
// The 4-tap interpolation kernel: 128 phases of four coefficients (oldest sample first), each row
// summing to just below 32768. Row p is used at the fractional position p/128 between the second
// and the third of the four samples; row 127 - p is row p reversed.

#include <array>
#include <cstdint>

constexpr int interpolationPhases = 128;
constexpr int interpolationTaps = 4;

using interpolationRow = std::array<int32_t, interpolationTaps>;

extern const std::array<interpolationRow, interpolationPhases> interpolationTable;
