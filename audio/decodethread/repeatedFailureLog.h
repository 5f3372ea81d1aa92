#pragma once
// Keeps a failure that recurs on every pass of the decode thread (a live stream of a type no decoder
// serves, a file that cannot be read) from flooding the log: the first occurrence is logged, the
// same text again only once per interval, with the number of repeats held back meanwhile.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class repeatedFailureLog {
public:
    using clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds defaultInterval{10};

    // the steady clock
    repeatedFailureLog();
    explicit repeatedFailureLog(clock now, std::chrono::steady_clock::duration interval = defaultInterval);

    // The lines to log for this failure now (possibly none). A different text first reports the
    // repeats of the previous one that were held back.
    std::vector<std::string> linesFor(const std::string& text);
    // the repeats held back, as a line (none when there are none); forgets the last failure
    std::vector<std::string> flush();

private:
    static std::string repeatLine(const std::string& text, uint64_t repeats);

    clock m_now;
    std::chrono::steady_clock::duration m_interval;
    bool m_any = false;
    std::string m_lastText;
    std::chrono::steady_clock::time_point m_lastLogged{};
    uint64_t m_heldBack = 0;
};
