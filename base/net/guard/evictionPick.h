#pragma once
// Which connection a full server closes to admit a new one: the oldest unfinished one (its head not yet
// whole, or its answer held back) of the address that holds most unfinished ones. A flood's own
// reconnects then evict each other, never a lone client whose head is still on its way.

#include <cstddef>
#include <string_view>
#include <vector>

struct evictionCandidate {
    std::string_view address;
    bool unfinished = false;
};

const std::size_t noEviction = static_cast<std::size_t>(-1);

// the position of the connection to close among the server's connections, oldest first; noEviction
// when none is unfinished
std::size_t pickEviction(const std::vector<evictionCandidate>& oldestFirst);
