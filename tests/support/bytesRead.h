#pragma once
// What this process has read through read calls so far ("rchar" of /proc/self/io): holes of a
// sparse file count too, so a test can bound how far a reader went without timing it.

#include <cstdint>

namespace testSupport {

std::uint64_t bytesReadSoFar();

} // namespace testSupport
