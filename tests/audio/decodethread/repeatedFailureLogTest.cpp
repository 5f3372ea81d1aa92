/*
 * Drives a repeatedFailureLog with a hand-set clock and compares the lines it returns at each
 * step. An event with a failure text goes to linesFor, an empty one to flush. Each scenario gets a
 * new log, so no held-back count passes from one to the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio/decodethread/repeatedFailureLog.h"

namespace {

using namespace std::chrono_literals;

struct event {
    std::chrono::milliseconds at;
    std::string failure; // empty: the step went well (flush)
    std::vector<std::string> logged;
};

struct scenario {
    const char* what;
    std::vector<event> events;
};

TEST(repeatedFailureLog, logsOnceThenOncePerIntervalWithTheCount)
{
    // The count includes the failure that triggers the report: those at 10, 20 and 9999 ms are
    // held back, and the one at 10000 ms makes 4. The next interval runs from that report, so
    // 20000 ms is the next one due.
    const std::vector<scenario> scenarios = {
        {"a failure on every pass",
         {{0ms, "X", {"X"}},
          {10ms, "X", {}},
          {20ms, "X", {}},
          {9999ms, "X", {}},
          {10000ms, "X", {"X (repeated 4 times)"}},
          {10010ms, "X", {}},
          {20000ms, "X", {"X (repeated 2 times)"}}}},
        {"another text reports the held-back repeats first",
         {{0ms, "X", {"X"}}, {5ms, "X", {}}, {6ms, "Y", {"X (repeated 1 time)", "Y"}}, {7ms, "X", {"X"}}}},
        {"a step that went well ends the series",
         {{0ms, "X", {"X"}}, {1ms, "X", {}}, {2ms, "X", {}}, {3ms, "", {"X (repeated 2 times)"}}, {4ms, "X", {"X"}}}},
        {"nothing held back, nothing to report",
         {{0ms, "X", {"X"}}, {1ms, "", {}}, {2ms, "", {}}, {3ms, "X", {"X"}}}},
    };
    for (const scenario& s : scenarios) {
        std::chrono::steady_clock::time_point now{};
        const auto start = now;
        // The clock captures now by reference, so setting now below moves the log's time without
        // sleeping.
        repeatedFailureLog log([&now] { return now; });
        for (const event& e : s.events) {
            now = start + e.at;
            const std::vector<std::string> lines = e.failure.empty() ? log.flush() : log.linesFor(e.failure);
            EXPECT_EQ(lines, e.logged) << s.what << " at " << e.at.count() << " ms";
        }
    }
}

} // namespace
