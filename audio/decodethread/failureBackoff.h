#pragma once
// Counts the failures in a row of the search for something to play (a file that gives no audio, a
// list or command that fails) and spaces the tries out once they keep failing, so a storage outage
// or a list of bad files costs a few lines a minute instead of a busy loop. Only a file that
// delivers audio ends the run of failures.

#include <chrono>
#include <cstdint>

class failureBackoff {
public:
    struct schedule {
        int freeTries = 10; // failures in a row that are tried again at once
        std::chrono::milliseconds first{1000};
        std::chrono::milliseconds longest{30000};
    };
    // more failures in a row than this end the station
    static constexpr int failureLimit = 99;

    failureBackoff() = default;
    explicit failureBackoff(schedule plan) : m_plan(plan) {}

    // one more failure; the wait before the next try
    std::chrono::milliseconds failed();
    // nothing to play: spaced out like a failure, but never brings the end of the station nearer
    std::chrono::milliseconds nothingToPlay();
    bool overLimit() const { return m_failures > failureLimit; }
    void reset();

private:
    std::chrono::milliseconds waitAfter(int inRow) const;

    schedule m_plan;
    int m_inRow = 0;    // failures and empty answers
    int m_failures = 0; // failures only
};
