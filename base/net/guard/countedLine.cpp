#include "countedLine.h"

#include <algorithm>

countedLine::countedLine(clock::duration interval, std::size_t maxKeys)
    : m_interval(interval), m_maxKeys(std::max<std::size_t>(maxKeys, 1)) {}

bool countedLine::note(const std::string& key, clock::time_point now, std::uint64_t& count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_tallies.find(key);
    if (found == m_tallies.end()) {
        if (m_tallies.size() >= m_maxKeys) {
            // a key whose interval is over has nothing held worth more than a new key's first line
            auto stalest = std::min_element(m_tallies.begin(), m_tallies.end(), [](const auto& a, const auto& b) {
                return a.second.lastLine < b.second.lastLine;
            });
            m_tallies.erase(stalest);
        }
        m_tallies.emplace(key, tally{now, 0});
        count = 1;
        return true;
    }
    tally& entry = found->second;
    ++entry.held;
    if (now - entry.lastLine < m_interval)
        return false;
    count = entry.held;
    entry.held = 0;
    entry.lastLine = now;
    return true;
}
