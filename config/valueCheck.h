#pragma once
// Values that would break a key=value line (CR, LF or NUL) are refused wherever they enter or leave.

#include <stdexcept>

#include "base/text/unicode/uniString.h"

inline bool hasLineBreakingByte(const uniString::utf8& value)
{
    for (unsigned char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

inline void requireSingleLineValue(const uniString::utf8& key, const uniString::utf8& value)
{
    if (hasLineBreakingByte(value))
        throw std::runtime_error("Invalid character in value of " + key.toStdString());
}
