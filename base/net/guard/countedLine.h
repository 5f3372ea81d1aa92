#pragma once
// Keeps what one client can make happen over and over (refused connections, failed logins, refused
// requests) from flooding the log: per key, one line per interval, standing for every event counted
// since the last line. Thread-safe; at most `maxKeys` keys are tracked, the stalest giving way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

class countedLine {
public:
    using clock = std::chrono::steady_clock;

    explicit countedLine(clock::duration interval = std::chrono::minutes(1), std::size_t maxKeys = 1024);

    // counts one event under key; true when a line is due now, with `count` the events it stands for
    bool note(const std::string& key, clock::time_point now, std::uint64_t& count);

private:
    struct tally {
        clock::time_point lastLine{};
        std::uint64_t held = 0;
    };

    const clock::duration m_interval;
    const std::size_t m_maxKeys;
    std::mutex m_mutex;
    std::unordered_map<std::string, tally> m_tallies;
};
