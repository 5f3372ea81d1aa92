#pragma once
// The icy- header block that announces a version-1 stream to its server.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text/unicode/uniString.h"

namespace streamHeaderBlock {

// the block the sender has room for (its message buffer)
constexpr std::size_t blockLimit = 4096;

// a setting whose value was shortened so that the block fits
struct cutSetting {
    std::string setting;
    std::size_t bytes;     // its length before
    std::size_t keptBytes; // what was sent
};

// The option texts with CR, LF and NUL removed, so that no value can add a header line. When the block
// would exceed maxBytes, the text values are cut on UTF-8 boundaries, the longest ones first, until it
// fits; every shortened setting is reported in cuts.
std::string build(int32_t bitrate, const uniString::utf8& encoderName, std::size_t maxBytes = blockLimit,
                  std::vector<cutSetting>* cuts = nullptr);

// the text without CR, LF and NUL bytes
std::string headerValue(const std::string& text);

// "mpeg" for "mp3", otherwise the encoder name as it is
std::string contentSubtype(const uniString::utf8& encoderName);

// Room for each of the lengths so that together they take at most budget bytes: the short ones keep
// their length and the rest share what is left evenly.
std::vector<std::size_t> shareBudget(const std::vector<std::size_t>& lengths, std::size_t budget);

} // namespace streamHeaderBlock
