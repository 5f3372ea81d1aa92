#pragma once
// Fixed-width integers, bounded string lengths and the digit test shared by the ID3v2 code.

#include <cstddef>
#include <cstdint>

#include "base/text/unicode/uniString.h"

// bytes before the first zero byte, at most maximum
std::size_t strnlen8(const unsigned char* bytes, std::size_t maximum);
// 16-bit units before the first zero unit, at most maximum
std::size_t strnlen16(const std::uint16_t* units, std::size_t maximum);

std::uint32_t readBE32(const unsigned char* bytes);
// 7 bits per byte, most significant first; the top bits are taken as they are
std::uint32_t readSyncsafe32(const unsigned char* bytes);
void writeBE32(std::uint64_t value, unsigned char* destination);
void writeSyncsafe32(std::uint64_t value, unsigned char* destination);

bool isDigit(unsigned char byte);

// base64 (RFC 4648, "=" padding, no line breaks) of the bytes, written in pieces into a
// text of its final size, so a picture is not held a second time on the way
uniString::utf8 base64Text(const unsigned char* bytes, std::size_t count);
