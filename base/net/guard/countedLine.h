#pragma once
// Keeps what one client can make happen over and over (refused connections, failed logins, refused
// requests) from flooding the log: per key, one line per interval, standing for every event counted
// since the last line. Thread-safe; at most `maxKeys` keys are tracked: callers keep their set of keys
// bounded (a cause and an address, never a text the client chose). On a full table the stalest key
// gives way once its interval is over, dropping what it held; while every key is inside its interval,
// the events of keys that find no place share one line per interval, whose count stands for them all.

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

    // the words a line gives its count: "once since the last line", "N times since the last line"
    static std::string sinceLastLine(std::uint64_t count);

private:
    struct tally {
        clock::time_point lastLine{};
        std::uint64_t held = 0;
        bool logged = false;
    };

    // counts one event of the tally; true when its line is due
    bool due(tally& entry, clock::time_point now, std::uint64_t& count) const;

    const clock::duration m_interval;
    const std::size_t m_maxKeys;
    std::mutex m_mutex;
    std::unordered_map<std::string, tally> m_tallies;
    tally m_untracked; // the keys a full table has no place for
};
