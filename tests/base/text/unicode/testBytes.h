/*
 * Builds texts from lists of numbers and prints texts as hex, so that tests can state and compare
 * exact units.
 */
#pragma once
// Small helpers to write byte and unit sequences in tests.

#include <initializer_list>
#include <string>
#include <type_traits>

#include "base/text/unicode/uniString.h"

// Values above 0xFF lose their upper bits in the cast.
inline uniString::utf8 bytes8(std::initializer_list<unsigned int> values) {
    uniString::utf8 text;
    for (unsigned int v : values)
        text.push_back(static_cast<unsigned char>(v));
    return text;
}

inline uniString::utf16 units16(std::initializer_list<unsigned int> values) {
    uniString::utf16 text;
    for (unsigned int v : values)
        text.push_back(static_cast<unsigned short>(v));
    return text;
}

inline uniString::utf32 points32(std::initializer_list<unsigned int> values) {
    uniString::utf32 text;
    for (unsigned int v : values)
        text.push_back(v);
    return text;
}

template <typename Text>
std::string hexOf(const Text& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto unit : text) {
        if (!out.empty())
            out += ' ';
        std::string one;
        // Going through the unsigned type stops sign extension: a signed char holding E9 prints as
        // e9, not as a long run of f digits.
        unsigned long long v = static_cast<std::make_unsigned_t<decltype(unit)>>(unit);
        // The body runs at least once, so a zero unit prints as "0".
        do {
            one.insert(one.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v);
        out += one;
    }
    return out;
}
