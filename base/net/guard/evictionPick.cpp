#include "evictionPick.h"

#include <algorithm>
#include <unordered_map>

std::size_t pickEviction(const std::vector<evictionCandidate>& oldestFirst) {
    std::unordered_map<std::string_view, std::size_t> unfinished;
    std::size_t most = 0;
    for (const evictionCandidate& c : oldestFirst)
        if (c.unfinished) most = std::max(most, ++unfinished[c.address]);
    // of the addresses that hold most, the one whose oldest unfinished connection is oldest gives it up
    for (std::size_t i = 0; i < oldestFirst.size(); ++i)
        if (oldestFirst[i].unfinished && unfinished[oldestFirst[i].address] == most) return i;
    return noEviction;
}
