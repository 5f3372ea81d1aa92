/*
 * Checks which connection is given up when room is needed, with short words standing for real
 * connections. The words of each table row become candidates in the same order, oldest first, and
 * pickEviction must return the index of the expected one, or noEviction when there is none to give
 * up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/net/guard/evictionPick.h"

namespace {

// "a* b a*": the connections oldest first, by address, * marking an unfinished one
std::vector<evictionCandidate> connections(const std::vector<std::string>& words) {
    std::vector<evictionCandidate> list;
    for (const std::string& word : words) {
        const bool unfinished = word.back() == '*';
        // The view leaves out the star, so "2*" gives address "2". It points into the caller's
        // string, so the words must outlive the list.
        list.push_back({std::string_view(word).substr(0, word.size() - (unfinished ? 1 : 0)), unfinished});
    }
    return list;
}

} // namespace

TEST(EvictionPick, TheOldestUnfinishedOfTheAddressHoldingMostGoes) {
    // In the last row address 2 has two unfinished connections, 1 and 3 have one each. The answer
    // is index 2: index 0 is older but not of that address, index 1 is finished.
    const struct {
        const char* what;
        std::vector<std::string> oldestFirst;
        std::size_t victim;
    } cases[] = {
        {"nothing unfinished", {"a", "b", "a"}, noEviction},
        {"none at all", {}, noEviction},
        {"one address: its oldest unfinished", {"a", "a*", "a*"}, 1},
        {"a lone client older than the flood stays", {"1*", "2*", "2*", "2*"}, 1},
        {"finished ones do not count", {"1*", "1*", "2", "2", "2", "2", "2*"}, 0},
        {"a tie: the address whose oldest is oldest", {"2*", "3*", "3*", "2*"}, 0},
        {"a tie, the other way", {"3", "2*", "3*", "3*", "2*"}, 1},
        {"the busiest one's oldest, not the oldest of all", {"1*", "2", "2*", "3*", "2*"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pickEviction(connections(c.oldestFirst)), c.victim);
    }
}
