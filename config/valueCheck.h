#pragma once
// Values that would break a key=value line (CR, LF or NUL) are refused wherever they enter or leave.

#include <stdexcept>

#include "base/text/outside/outsideText.h"
#include "base/text/unicode/uniString.h"
#include "config/valueRange.h"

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
        throw std::runtime_error("Invalid character in value of " + logEscape(key.toStdString()));
}

// a change at run time is held to the same range as the file's statement
inline void requireValueInRange(const uniString::utf8& key, const uniString::utf8& value)
{
    const valueRange* range = valueRange::ofOption(key.toStdString());
    if (range && !range->holds(value))
        throw std::runtime_error("Value out of range: " + range->refusal(key.toStdString(), value));
}
