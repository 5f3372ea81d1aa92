#pragma once
// The icy- header block that announces a version-1 stream to its server.

#include <cstdint>
#include <string>

#include "base/text/unicode/uniString.h"

namespace streamHeaderBlock {

// the option texts with CR, LF and NUL removed, so that no value can add a header line
std::string build(int32_t bitrate, const uniString::utf8& encoderName);

// the text without CR, LF and NUL bytes
std::string headerValue(const std::string& text);

// "mpeg" for "mp3", otherwise the encoder name as it is
std::string contentSubtype(const uniString::utf8& encoderName);

} // namespace streamHeaderBlock
