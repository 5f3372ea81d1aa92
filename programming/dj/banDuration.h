#pragma once
// The length of a DJ ban as an operator writes it: "[sign]hours:minutes:seconds".

#include <cstdint>
#include <string>

// the longest ban either way: ten years of 365 days
constexpr int64_t kBanDurationLimitSeconds = 315360000;

// An optional leading sign (after blanks) applies to the whole duration. Up to three fields separated
// by ':' are hours, minutes and seconds, each read as strtoll reads it; a missing or unparsable field
// is 0, so "15" is 15 hours. The sum is clamped to +-kBanDurationLimitSeconds; a negative ban lies in
// the past. Never throws.
int32_t parseBanDuration(const std::string& text);
