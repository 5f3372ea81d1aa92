#pragma once
// Request texts to values, read the way atoi reads them (0 when there is no number).

#include <cstdint>

#include "base/text/unicode/uniString.h"
#include "config/optionKinds.h"

template <class T>
T textTo(const uniString::utf8& text);

template <>
inline int textTo<int>(const uniString::utf8& text)
{
    return optionKind::leadingInt(text);
}

template <>
inline unsigned textTo<unsigned>(const uniString::utf8& text)
{
    return static_cast<unsigned>(optionKind::leadingInt(text));
}

template <>
inline bool textTo<bool>(const uniString::utf8& text)
{
    return optionKind::leadingInt(text) != 0;
}
