/*
 * Packs every three input bytes into a 24-bit group and appends its four 6-bit slices as letters
 * of the alphabet; a tail of one or two bytes is filled with zero bits and padded with '='.
 */
#include "base/util/base64.h"

#include <cstdint>

void base64Encode(const void* bytes, std::size_t count, std::string& out) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!bytes || count == 0)
        return;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, so the appends below
    // need no further allocation.
    out.reserve(out.size() + (count + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const std::uint32_t group = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += alphabet[(group >> 6) & 0x3F];
        out += alphabet[group & 0x3F];
    }
    const std::size_t rest = count - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t(in[i]) << 16;
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += alphabet[(group >> 6) & 0x3F];
        out += '=';
    }
}
