/*
 * Builds utf8 texts from narrow strings, joins them byte by byte and widens Latin-1 into utf32.
 * The narrow Latin-1 overloads lead to the one taking unsigned bytes, while utf32AppendLatin1 has
 * its own loop and keeps what the target already holds.
 */
#include "base/text/unicode/uniString.h"

#include <cstring>

namespace uniString {

badUnicodeData::badUnicodeData(const std::string& message) : std::runtime_error(message) {}

utf8::utf8(const char* zeroTerminated) {
    if (zeroTerminated)
        assign(reinterpret_cast<const unsigned char*>(zeroTerminated), std::strlen(zeroTerminated));
}

// A null pointer or a zero count leaves the text empty; zero bytes inside the count are kept.
utf8::utf8(const char* bytes, std::size_t count) {
    if (bytes && count)
        assign(reinterpret_cast<const unsigned char*>(bytes), count);
}

utf8::utf8(const std::string& bytes)
    : base(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) {}

std::string utf8::toStdString() const {
    return std::string(reinterpret_cast<const char*>(data()), size());
}

utf8 operator+(const char* left, const utf8& right) {
    utf8 result(left);
    result.append(right);
    return result;
}

utf8 operator+(const utf8& left, const utf8& right) {
    utf8 result(left);
    result.append(right);
    return result;
}

utf8 operator+(const std::string& left, const utf8& right) {
    utf8 result(left);
    result.append(right);
    return result;
}

void utf32FromLatin1(utf32& target, const unsigned char* bytes, std::size_t count) {
    // Cleared before the null test, so null input gives an empty target, not the old content.
    target.clear();
    if (!bytes)
        return;
    target.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        target.push_back(bytes[i]);
}

void utf32FromLatin1(utf32& target, const char* bytes, std::size_t count) {
    // Reading the bytes as unsigned keeps E9 at U+00E9.
    utf32FromLatin1(target, reinterpret_cast<const unsigned char*>(bytes), count);
}

void utf32FromLatin1(utf32& target, const char* zeroTerminated) {
    utf32FromLatin1(target, zeroTerminated, zeroTerminated ? std::strlen(zeroTerminated) : 0);
}

void utf32FromLatin1(utf32& target, const std::string& bytes) {
    utf32FromLatin1(target, bytes.data(), bytes.size());
}

void utf32AppendLatin1(utf32& target, const char* zeroTerminated) {
    if (!zeroTerminated)
        return;
    // Without the cast, a signed char E9 would be widened to FFFFFFE9.
    for (const char* p = zeroTerminated; *p; ++p)
        target.push_back(static_cast<unsigned char>(*p));
}

} // namespace uniString
