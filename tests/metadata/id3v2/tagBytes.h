/*
 * Assembles tag bytes by concatenation: operator+ takes its left operand by value and appends to
 * that copy, so a chain such as B("ID3") + be32(1) leaves named operands unchanged.
 */
#pragma once
// Tag bytes written by hand for the reader's tests.

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/id3v2/codec/byteCodecs.h"

namespace tagBytes {

using bytes = std::vector<unsigned char>;

inline bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline bytes B(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

inline bytes be32(std::uint32_t v)
{
    bytes out(4);
    writeBE32(v, out.data());
    return out;
}

inline bytes syncsafe(std::uint32_t v)
{
    bytes out(4);
    writeSyncsafe32(v, out.data());
    return out;
}

} // namespace tagBytes
