#pragma once
// A relayed stream's title as it travels on: ASCII only, every byte but letters and digits as '%' and
// two upper-case hex digits, so the version-1 title updater passes it on unchanged.

#include <string>

// UTF-8 text in; characters outside ASCII are dropped, each run of control bytes counts as one blank;
// an apostrophe and a double quote are written as the backquote's code, '<' and '>' as those of
// '(' and ')', so that no quote or angle bracket reaches a receiver's markup
std::string escapeRelayTitle(const std::string& utf8Title);
