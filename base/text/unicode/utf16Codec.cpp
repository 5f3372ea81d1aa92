#include <sstream>

#include "base/text/unicode/uniString.h"

namespace uniString {
namespace {

unsigned short exchanged(unsigned short u) {
    return static_cast<unsigned short>((u >> 8) | (u << 8));
}

[[noreturn]] void throwBadUtf16Code(unsigned int code, std::size_t position) {
    std::ostringstream text;
    text << "Bad UTF-16 code (" << std::hex << code << ") at position " << position;
    throw badUnicodeData(text.str());
}

std::size_t zeroTerminatedLength(const unsigned short* p) {
    std::size_t n = 0;
    if (p)
        while (p[n])
            ++n;
    return n;
}

void decodeInto(utf32& target, const unsigned short* units, std::size_t count, bool order, bool lenient) {
    utf32 result;
    for (std::size_t i = 0; units && i < count; ++i) {
        const unsigned short u = units[i];
        if (u == 0xFEFF) {
            order = true;
            continue;
        }
        if (u == 0xFFFE) {
            order = false;
            continue;
        }
        const unsigned int v = order ? u : exchanged(u);
        if (v < 0xD800 || v > 0xDFFF) {
            result.push_back(v);
            continue;
        }
        if (v >= 0xDC00)
            throwBadUtf16Code(v, i);
        if (i + 1 >= count) {
            if (lenient)
                break;
            throw badUnicodeData("Bad UTF-16 data. Ending sequence is incomplete");
        }
        ++i;
        const unsigned int w = order ? units[i] : exchanged(units[i]);
        if (w < 0xDC00 || w > 0xDFFF)
            throwBadUtf16Code(w, i);
        result.push_back(0x10000 + ((v & 0x3FF) << 10) + (w & 0x3FF));
    }
    target.swap(result);
}

} // namespace

void decodeUtf16(utf32& target, const unsigned short* units, std::size_t count, bool order, bool lenient) {
    decodeInto(target, units, count, order, lenient);
}

void decodeUtf16(utf32& target, const unsigned short* zeroTerminated, bool order, bool lenient) {
    decodeInto(target, zeroTerminated, zeroTerminatedLength(zeroTerminated), order, lenient);
}

void decodeUtf16(utf32& target, const utf16& units, bool order, bool lenient) {
    decodeInto(target, units.data(), units.size(), order, lenient);
}

utf32 decodeUtf16(const unsigned short* units, std::size_t count, bool order, bool lenient) {
    utf32 result;
    decodeInto(result, units, count, order, lenient);
    return result;
}

utf32 decodeUtf16(const unsigned short* zeroTerminated, bool order, bool lenient) {
    utf32 result;
    decodeUtf16(result, zeroTerminated, order, lenient);
    return result;
}

utf32 decodeUtf16(const utf16& units, bool order, bool lenient) {
    utf32 result;
    decodeUtf16(result, units, order, lenient);
    return result;
}

void utf32ToUtf16(utf16& target, const utf32& codePoints, bool bom, bool order) {
    target.clear();
    auto put = [&target, order](unsigned int unit) {
        const unsigned short u = static_cast<unsigned short>(unit);
        target.push_back(order ? u : exchanged(u));
    };
    if (bom)
        put(0xFEFF);
    for (unsigned int c : codePoints) {
        if (c <= 0xFFFF) {
            put(c);
        } else {
            const unsigned int x = c - 0x10000;
            put(0xD800 | ((x & 0xFFC00) >> 10));
            put(0xDC00 | (x & 0x3FF));
        }
    }
}

utf16 utf32ToUtf16(const utf32& codePoints, bool bom, bool order) {
    utf16 result;
    utf32ToUtf16(result, codePoints, bom, order);
    return result;
}

} // namespace uniString
