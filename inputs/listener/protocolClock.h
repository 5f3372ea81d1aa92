#pragma once
// The seconds the protocols measure their time-outs in: monotonic, so a change of the wall clock
// neither ends nor prolongs a connection. A test hands in its own.

#include <chrono>
#include <cstdint>
#include <functional>

using protocolClock = std::function<int64_t()>;

inline int64_t monotonicSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
