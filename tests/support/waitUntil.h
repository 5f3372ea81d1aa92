#pragma once
// Polling for a condition another thread or process brings about, bounded in time. Header-only.

#include <chrono>
#include <functional>
#include <thread>

namespace testSupport {

// true as soon as the condition holds; false once the limit has passed without it
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testSupport
