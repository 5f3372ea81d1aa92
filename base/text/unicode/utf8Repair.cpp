/*
 * Turns bytes of uncertain encoding into well-formed UTF-8. repair moves through the input, asks
 * wellFormedUtf8Length what starts at the current byte, and either copies that sequence or
 * re-encodes the single byte as Latin-1.
 */
#include "base/text/unicode/uniString.h"
#include "base/text/unicode/unicodeWalk.h"

namespace uniString {

// RFC 3629: the second byte's range rules out overlong forms, surrogates and values past U+10FFFF
std::size_t wellFormedUtf8Length(const unsigned char* p, std::size_t available, unsigned int* codePoint) {
    // Zero is the answer for empty, truncated and malformed input alike, and codePoint is then
    // left untouched. It may be null when just the length matters.
    if (available == 0)
        return 0;
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        if (codePoint)
            *codePoint = b0;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    unsigned int value;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F;
        if (b0 == 0xE0)
            low = 0xA0;
        else if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07;
        if (b0 == 0xF0)
            low = 0x90;
        else if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // This test must come before p[1] is read, since the lead byte may be the last one available.
    if (available < length)
        return 0;
    if (p[1] < low || p[1] > high)
        return 0;
    // The second byte is taken in here too, after its narrower range check. E2 82 AC starts with
    // value 2, goes to 0x82 and ends at 0x20AC.
    for (std::size_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[k] & 0x3F);
    }
    if (codePoint)
        *codePoint = value;
    return length;
}

namespace {

utf8 repair(const unsigned char* bytes, std::size_t count) {
    utf8 result;
    // A lower bound: a repaired byte takes two bytes in the result.
    result.reserve(count);
    std::size_t i = 0;
    while (i < count) {
        const std::size_t length = wellFormedUtf8Length(bytes + i, count - i);
        if (length) {
            result.append(bytes + i, length);
            i += length;
        } else {
            // a byte that starts no valid sequence is a Latin-1 character
            const unsigned char b = bytes[i++];
            // Bytes below 0x80 are well formed by themselves, so b is at least 0x80 here and two
            // bytes fit it: E9 becomes C3 A9. The scan goes on at the very next byte, which may
            // start a valid sequence.
            result.push_back(static_cast<unsigned char>(0xC0 | (b >> 6)));
            result.push_back(static_cast<unsigned char>(0x80 | (b & 0x3F)));
        }
    }
    return result;
}

} // namespace

utf8 validUtf8OrLatin1(const std::string& bytes) {
    return repair(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

utf8 validUtf8OrLatin1(const utf8& bytes) {
    return repair(bytes.data(), bytes.size());
}

} // namespace uniString
