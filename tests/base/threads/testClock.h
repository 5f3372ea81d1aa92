#pragma once
// Elapsed time for the lower and upper bounds of waits.

#include <chrono>

class testClock {
public:
    testClock() : m_start(std::chrono::steady_clock::now()) {}
    long long elapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
};
