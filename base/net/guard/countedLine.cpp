#include "countedLine.h"

#include <algorithm>

countedLine::countedLine(clock::duration interval, std::size_t maxKeys)
    : m_interval(interval), m_maxKeys(std::max<std::size_t>(maxKeys, 1)) {}

std::string countedLine::sinceLastLine(std::uint64_t count) {
    return (count == 1 ? std::string("once") : std::to_string(count) + " times") + " since the last line";
}

bool countedLine::due(tally& entry, clock::time_point now, std::uint64_t& count) const {
    ++entry.held;
    if (entry.logged && now - entry.lastLine < m_interval) return false;
    count = entry.held;
    entry.held = 0;
    entry.lastLine = now;
    entry.logged = true;
    return true;
}

bool countedLine::note(const std::string& key, clock::time_point now, std::uint64_t& count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_tallies.find(key);
    if (found != m_tallies.end()) return due(found->second, now, count);
    if (m_tallies.size() >= m_maxKeys) {
        auto stalest = std::min_element(m_tallies.begin(), m_tallies.end(), [](const auto& a, const auto& b) {
            return a.second.lastLine < b.second.lastLine;
        });
        // a key inside its interval keeps its place and its count: a flood of new keys must not buy a
        // line each; they share one line per interval instead
        if (now - stalest->second.lastLine < m_interval) return due(m_untracked, now, count);
        // a key whose interval is over has nothing held worth more than a new key's first line
        m_tallies.erase(stalest);
    }
    return due(m_tallies[key], now, count);
}
