#pragma once
// Text that came from outside the process (tags, file names, settings, server replies, peer lines)
// is passed through here before it reaches a log line or a peer, so it can neither forge a line nor
// break the receiver's format.

#include <cstddef>
#include <string>

// the longest prefix of at most maxBytes bytes that does not end inside a UTF-8 sequence
std::size_t utf8CutPoint(const std::string& text, std::size_t maxBytes);
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

// for a log line: every byte below 0x20, 0x7F and every byte outside a well-formed UTF-8 sequence
// shown as \xNN; a text longer than maxBytes is cut
// on a UTF-8 boundary and marked with "... (N more bytes)", so one outside value costs one bounded line
constexpr std::size_t kLogTextLimit = 2048;
std::string logEscape(const std::string& text, std::size_t maxBytes = kLogTextLimit);

// for a peer: each run of bytes below 0x20 or 0x7F becomes one blank
std::string foldControlBytes(const std::string& text);
