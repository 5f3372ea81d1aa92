#pragma once
// The value kinds of the options: element type and the two text conversions of each.
// Numbers are read the way atoi/atof read them (leading number, 0 when there is none).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text/unicode/uniString.h"
#include "base/util/numberText.h"

namespace optionKind {

// atoi's result as glibc computes it (strtol cut to int), so out-of-range texts never invoke undefined behaviour
inline int leadingInt(const uniString::utf8& text)
{
    return static_cast<int>(std::strtol(text.charPtr(), nullptr, 10));
}

inline double leadingReal(const uniString::utf8& text)
{
    return std::strtod(text.charPtr(), nullptr);
}

template <class T>
uniString::utf8 streamText(T value)
{
    return uniString::utf8(toString(value));
}

struct flag {
    using value_type = bool;
    static value_type fromText(const uniString::utf8& text) { return leadingInt(text) != 0; }
    static uniString::utf8 toText(value_type v) { return v ? "1" : "0"; }
};

struct integer {
    using value_type = int32_t;
    static value_type fromText(const uniString::utf8& text) { return leadingInt(text); }
    static uniString::utf8 toText(value_type v) { return streamText(v); }
};

struct unsignedInt {
    using value_type = uint32_t;
    static value_type fromText(const uniString::utf8& text) { return static_cast<uint32_t>(leadingInt(text)); }
    static uniString::utf8 toText(value_type v) { return streamText(v); }
};

struct port {
    using value_type = uint16_t;
    static value_type fromText(const uniString::utf8& text)
    {
        return static_cast<uint16_t>(static_cast<uint32_t>(leadingInt(text)) & 0xFFFFu);
    }
    static uniString::utf8 toText(value_type v) { return streamText(static_cast<unsigned short>(v)); }
};

// the output protocol number: 1 version 1, 2 framed version 2, 3 framed version 2.1
struct protocol {
    using value_type = int32_t;
    static value_type fromText(const uniString::utf8& text) { return leadingInt(text); }
    static uniString::utf8 toText(value_type v) { return streamText(v); }
};

struct longInt {
    using value_type = int64_t;
    static value_type fromText(const uniString::utf8& text) { return static_cast<int64_t>(leadingInt(text)); }
    static uniString::utf8 toText(value_type v) { return streamText(static_cast<long long>(v)); }
};

struct real {
    using value_type = double;
    static value_type fromText(const uniString::utf8& text) { return leadingReal(text); }
    static uniString::utf8 toText(value_type v) { return streamText(v); }
};

struct text {
    using value_type = uniString::utf8;
    static value_type fromText(const uniString::utf8& t) { return t; }
    static uniString::utf8 toText(const value_type& v) { return v; }
};

} // namespace optionKind
