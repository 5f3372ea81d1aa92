/*
 * Converts between UTF-8 bytes and sequences of code points. The decoding overloads come down to
 * decodeInto, which collects the values walkUtf8 hands to its callback, while the encoding
 * functions go through encodeInto, which appends the bytes encodeUtf8Value makes of each code
 * point. utf8ToNarrow builds on the strict decoder and turns to the raw bytes when that throws.
 * Nothing is kept between calls.
 */
#include <cstring>
#include <sstream>

#include "base/text/unicode/uniString.h"
#include "base/text/unicode/unicodeWalk.h"

namespace uniString {
namespace {

// The walk fills a local result that is swapped in at the end, so target keeps its old content if
// the walk throws. A null pointer gives an empty target, whatever count says.
void decodeInto(utf32& target, const unsigned char* bytes, std::size_t count, bool lenient) {
    utf32 result;
    if (bytes)
        walkUtf8(bytes, count, lenient, [&result](unsigned int value) {
            // U+FEFF is dropped wherever it stands, not just in front: the bytes EF BB BF 41
            // decode to the single value 0x41.
            if (value != 0xFEFF)
                result.push_back(value);
        });
    target.swap(result);
}

// strlen must not be given null, so a null pointer counts as an empty text.
std::size_t zeroTerminatedLength(const unsigned char* p) {
    return p ? std::strlen(reinterpret_cast<const char*>(p)) : 0;
}

template <typename Text>
void appendEncoded(Text& out, unsigned int c) {
    using unit = typename Text::value_type;
    // Seven bytes is the longest form encodeUtf8Value writes, reached by values from 0x80000000
    // up.
    unsigned char bytes[7];
    const std::size_t length = encodeUtf8Value(c, bytes);
    for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<unit>(bytes[i]));
}

template <typename Text>
void encodeInto(Text& target, const utf32& codePoints, bool bom) {
    // appendEncoded only adds at the end, so the old content has to go before the first unit is
    // written.
    target.clear();
    if (bom)
        appendEncoded(target, 0xFEFF);
    for (unsigned int c : codePoints)
        appendEncoded(target, c);
}

} // namespace

// Does not return: the message travels in the exception. Code 0xFF at position 16 reads "(ff) at
// position 10".
void throwBadCode(const char* form, unsigned int code, std::size_t position) {
    std::ostringstream text;
    // the stream stays in hexadecimal, so the position is written in hex too
    text << "Bad " << form << " code (" << std::hex << code << ") at position " << position;
    throw badUnicodeData(text.str());
}

void throwIncomplete(const char* form) {
    throw badUnicodeData(std::string("Bad ") + form + " data. Ending sequence is incomplete");
}

// Returns the number of bytes written; the caller provides room for seven. The value is not
// checked, so surrogates and values past U+10FFFF are encoded by the same bit pattern.
std::size_t encodeUtf8Value(unsigned int c, unsigned char* bytes) {
    if (c <= 0x7F) {
        bytes[0] = static_cast<unsigned char>(c);
        return 1;
    }
    unsigned char tail[7];
    std::size_t tailCount = 0;
    unsigned int limit = 0x3F;
    unsigned int prefix = 0x80;
    // Each pass splits off the low six bits, last byte first, and leaves the lead byte one payload
    // bit fewer (limit) and one more marker bit (prefix). 0x20AC gives the tail AC, 82 and leaves
    // c = 2 with prefix 0xE0, so the result is E2 82 AC.
    do {
        tail[tailCount++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        c >>= 6;
        limit >>= 1;
        prefix = (prefix >> 1) | 0x80;
    } while (c > limit);
    std::size_t length = 0;
    bytes[length++] = static_cast<unsigned char>(prefix | c);
    while (tailCount) bytes[length++] = tail[--tailCount];
    return length;
}

void decodeUtf8(utf32& target, const unsigned char* bytes, std::size_t count, bool lenient) {
    decodeInto(target, bytes, count, lenient);
}

void decodeUtf8(utf32& target, const char* bytes, std::size_t count, bool lenient) {
    decodeInto(target, reinterpret_cast<const unsigned char*>(bytes), count, lenient);
}

// The text ends at its first zero byte; the overloads with a count decode zero bytes as data.
void decodeUtf8(utf32& target, const unsigned char* zeroTerminated, bool lenient) {
    decodeInto(target, zeroTerminated, zeroTerminatedLength(zeroTerminated), lenient);
}

void decodeUtf8(utf32& target, const char* zeroTerminated, bool lenient) {
    decodeUtf8(target, reinterpret_cast<const unsigned char*>(zeroTerminated), lenient);
}

utf32 decodeUtf8(const char* bytes, std::size_t count, bool lenient) {
    utf32 result;
    decodeUtf8(result, bytes, count, lenient);
    return result;
}

utf32 decodeUtf8(const unsigned char* bytes, std::size_t count, bool lenient) {
    utf32 result;
    decodeUtf8(result, bytes, count, lenient);
    return result;
}

utf32 decodeUtf8(const char* zeroTerminated, bool lenient) {
    utf32 result;
    decodeUtf8(result, zeroTerminated, lenient);
    return result;
}

utf32 decodeUtf8(const unsigned char* zeroTerminated, bool lenient) {
    utf32 result;
    decodeUtf8(result, zeroTerminated, lenient);
    return result;
}

void decodeUtf8String(utf32& target, const utf8& text, bool lenient) {
    decodeInto(target, text.data(), text.size(), lenient);
}

void decodeUtf8String(utf32& target, const std::string& text, bool lenient) {
    decodeUtf8(target, text.data(), text.size(), lenient);
}

utf32 decodeUtf8String(const utf8& text, bool lenient) {
    utf32 result;
    decodeUtf8String(result, text, lenient);
    return result;
}

utf32 decodeUtf8String(const std::string& text, bool lenient) {
    utf32 result;
    decodeUtf8String(result, text, lenient);
    return result;
}

// The decoded values are thrown away, so a caller learns of bad input only through an exception
// from the walk.
void validateUtf8(const utf8& text, bool lenient) {
    walkUtf8(text.data(), text.size(), lenient, [](unsigned int) {});
}

utf8 utf32ToUtf8(const utf32& codePoints, bool bom) {
    utf8 result;
    encodeInto(result, codePoints, bom);
    return result;
}

void utf32ToUtf8(utf8& target, const utf32& codePoints, bool bom) {
    encodeInto(target, codePoints, bom);
}

void utf32ToUtf8(std::string& target, const utf32& codePoints, bool bom) {
    encodeInto(target, codePoints, bom);
}

// Makes one byte of each code point. With keepAll the low eight bits stay, so U+00E9 becomes E9
// and U+20AC becomes AC; without it, code points from 128 up are left out.
std::string utf8ToNarrow(const utf8& text, bool keepAll) {
    std::string result;
    try {
        const utf32 codePoints = decodeUtf8String(text, false);
        for (unsigned int c : codePoints) {
            if (keepAll)
                result.push_back(static_cast<char>(c & 0xFF));
            else if (c < 128)
                result.push_back(static_cast<char>(c));
        }
    } catch (...) {
        // The handler also covers the loop above, so a partly filled result is emptied before the
        // raw bytes are copied.
        result.clear();
        for (unsigned char b : text)
            if (keepAll || b < 0x80)
                result.push_back(static_cast<char>(b));
    }
    return result;
}

} // namespace uniString
