#pragma once
// The length of a kick from its duration text, as /kickdj reads it.

#include <cstdint>
#include <string>

// "hours:minutes:seconds" (an empty text is 00:15:00; a field that does not read counts as 0),
// computed in 64 bits and held within ten years either way
int32_t kickLengthSeconds(const std::string& duration);
