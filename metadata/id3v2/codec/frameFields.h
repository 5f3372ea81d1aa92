#pragma once
// Cuts the body of one ID3v2 frame into UTF-8 strings as a field descriptor says.
//
// Descriptor letters: e encoding byte, u ISO-8859-1 string, s string in the current
// encoding, l three-byte language, c one byte as decimal, b the rest as base64,
// y the rest as a big-endian number, + repeat the letter before while bytes remain
// (a repeat adds only strings that are not empty, so a list holds at most the
// descriptor's fields plus one entry per non-empty repeated string).
// Other characters (blanks) consume nothing.

#include <vector>

#include "base/text/unicode/uniString.h"

// Throws std::runtime_error "not enough data" or "unknown encoding N", and lets
// uniString::badUnicodeData through for malformed UTF-16 or UTF-8.
std::vector<uniString::utf8> parseFrameFields(const std::vector<unsigned char>& body, const char* descriptor);
