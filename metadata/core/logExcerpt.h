#pragma once
// Outside values (tag texts, file names, parser complaints about them) on their way into a
// log line: control bytes show as \xNN, and one huge value (a picture's base64, a damaged
// frame) is cut so it cannot flood the log; the stored value stays whole.

#include <cstddef>
#include <string>

#include "base/text/unicode/uniString.h"

constexpr std::size_t kLogExcerptBytes = 200;

// logEscape of at most kLogExcerptBytes bytes, never ending inside a UTF-8 sequence; only
// the bytes that can show are copied
std::string logExcerpt(const uniString::utf8& text);
std::string logExcerpt(const unsigned char* bytes, std::size_t length);
// the same for a path, which is kept whole up to the helper's own limit
std::string logPath(const uniString::utf8& path);
