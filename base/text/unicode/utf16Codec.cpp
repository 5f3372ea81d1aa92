/*
 * Converts between UTF-16 units and code points. The decodeUtf16 overloads all reach decodeInto,
 * which runs walkUtf16 over the units; utf32ToUtf16 does the reverse and splits values above FFFF
 * into surrogate pairs.
 */
#include "base/text/unicode/uniString.h"
#include "base/text/unicode/unicodeWalk.h"

namespace uniString {
namespace {

unsigned short exchanged(unsigned short u) {
    return static_cast<unsigned short>((u >> 8) | (u << 8));
}

// A null pointer has length 0, so it decodes to an empty text.
std::size_t zeroTerminatedLength(const unsigned short* p) {
    std::size_t n = 0;
    if (p)
        while (p[n])
            ++n;
    return n;
}

void decodeInto(utf32& target, const unsigned short* units, std::size_t count, bool order, bool lenient) {
    // Decoding goes into a local text that is swapped in at the end, so a throw from walkUtf16
    // leaves the target as it was.
    utf32 result;
    if (units)
        walkUtf16(count, [units](std::size_t i) { return static_cast<unsigned int>(units[i]); }, order, lenient,
                  [&result](unsigned int value) { result.push_back(value); });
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
    // The mark passes through put like any other unit: with order clear it is stored as FFFE,
    // which walkUtf16 recognises, so the decoder finds the order whatever flag it was given.
    if (bom)
        put(0xFEFF);
    for (unsigned int c : codePoints) {
        // Surrogate values D800 to DFFF also take this branch and are stored unpaired, without an
        // error.
        if (c <= 0xFFFF) {
            put(c);
        } else {
            // For 1F600, x is F600: its upper bits give 3D and so D83D, its low ten bits give 200
            // and so DE00. The masks keep the halves within D800 to DBFF and DC00 to DFFF.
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
