#pragma once
// The decode thread's body. This build decodes nothing yet: the thread waits for the stop flag.

#include <atomic>
#include <cstdint>

// 1 asks the playlist step to skip to the next file; set by the main loop, taken by this thread
extern std::atomic<int32_t> nextTrackRequested;

class decode {
public:
    decode() = default;
    virtual ~decode() = default;
    decode(const decode&) = delete;
    decode& operator=(const decode&) = delete;

    // runs until the stop flag is set
    int operator()();
};
