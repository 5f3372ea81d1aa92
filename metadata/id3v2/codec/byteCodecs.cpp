/*
 * Converts between four-byte fields and integers, measures zero-terminated text within a bound and
 * encodes bytes as base64. The functions share no state. The integer ones check no length, so the
 * caller must provide four bytes.
 */
#include "metadata/id3v2/codec/byteCodecs.h"

#include <algorithm>
#include <string>

#include "base/util/base64.h"

std::size_t strnlen8(const unsigned char* bytes, std::size_t maximum)
{
    if (!bytes)
        return 0;
    std::size_t n = 0;
    while (n < maximum && bytes[n] != 0)
        ++n;
    return n;
}

std::size_t strnlen16(const std::uint16_t* units, std::size_t maximum)
{
    if (!units)
        return 0;
    std::size_t n = 0;
    while (n < maximum && units[n] != 0)
        ++n;
    return n;
}

std::uint32_t readBE32(const unsigned char* b)
{
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

// 00 00 02 01 gives 2 * 128 + 1 = 257. A set top bit is not masked and lands on the lowest bit of
// the byte before it.
std::uint32_t readSyncsafe32(const unsigned char* b)
{
    return (std::uint32_t(b[0]) << 21) | (std::uint32_t(b[1]) << 14) | (std::uint32_t(b[2]) << 7) |
           std::uint32_t(b[3]);
}

void writeBE32(std::uint64_t value, unsigned char* d)
{
    d[0] = static_cast<unsigned char>((value >> 24) & 0xFF);
    d[1] = static_cast<unsigned char>((value >> 16) & 0xFF);
    d[2] = static_cast<unsigned char>((value >> 8) & 0xFF);
    d[3] = static_cast<unsigned char>(value & 0xFF);
}

// Keeps the low 28 bits, so values above 268435455 lose their upper part.
void writeSyncsafe32(std::uint64_t value, unsigned char* d)
{
    d[0] = static_cast<unsigned char>((value >> 21) & 0x7F);
    d[1] = static_cast<unsigned char>((value >> 14) & 0x7F);
    d[2] = static_cast<unsigned char>((value >> 7) & 0x7F);
    d[3] = static_cast<unsigned char>(value & 0x7F);
}

bool isDigit(unsigned char byte)
{
    return byte >= '0' && byte <= '9';
}

uniString::utf8 base64Text(const unsigned char* bytes, std::size_t count)
{
    // 49152 bytes become exactly 65536 characters, so padding can appear only in the last piece
    // and the joined pieces form one valid base64 text.
    constexpr std::size_t kPiece = 3 * 16384; // whole groups of three bytes
    uniString::utf8 out;
    out.reserve((count + 2) / 3 * 4);
    std::string piece;
    for (std::size_t done = 0; done < count; done += kPiece) {
        piece.clear();
        base64Encode(bytes + done, std::min(kPiece, count - done), piece);
        out.append(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    }
    return out;
}
