#pragma once
// The three unicode string types and every conversion between them.
// utf32 (one code point per unit) is the pivot: text is decoded into it and
// encoded from it into whatever form is needed.

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace uniString {

// Thrown by the decoders and validateUtf8 on malformed input.
class badUnicodeData : public std::runtime_error {
public:
    explicit badUnicodeData(const std::string& message);
};

// UTF-8 text; its bytes are not validated when built or appended to.
class utf8 : public std::basic_string<unsigned char> {
public:
    using base = std::basic_string<unsigned char>;
    using base::base;

    utf8() = default;
    utf8(const base& other) : base(other) {}
    utf8(base&& other) : base(std::move(other)) {}
    // the bytes before the terminator; a null pointer gives an empty text
    utf8(const char* zeroTerminated);
    utf8(const char* bytes, std::size_t count);
    // all bytes of the string, unchanged
    utf8(const std::string& bytes);

    // the same bytes as a narrow string
    std::string toStdString() const;
    explicit operator std::string() const { return toStdString(); }
    // the bytes as a NUL-terminated character pointer, valid while the text is unchanged
    const char* charPtr() const { return reinterpret_cast<const char*>(c_str()); }
};

// UTF-16 units, each as stored or byte-exchanged, as chosen when encoded.
class utf16 : public std::basic_string<unsigned short> {
public:
    using base = std::basic_string<unsigned short>;
    using base::base;

    utf16() = default;
    utf16(const base& other) : base(other) {}
    utf16(base&& other) : base(std::move(other)) {}
};

// One code point per unit.
class utf32 : public std::basic_string<unsigned int> {
public:
    using base = std::basic_string<unsigned int>;
    using base::base;

    utf32() = default;
    utf32(const base& other) : base(other) {}
    utf32(base&& other) : base(std::move(other)) {}
};

// Byte-wise concatenation; no conversion of the bytes takes place.
utf8 operator+(const char* left, const utf8& right);
utf8 operator+(const utf8& left, const utf8& right);
utf8 operator+(const std::string& left, const utf8& right);

// --- Latin-1 (one code point per byte, 0 to 255) ---
void utf32FromLatin1(utf32& target, const unsigned char* bytes, std::size_t count);
void utf32FromLatin1(utf32& target, const char* bytes, std::size_t count);
void utf32FromLatin1(utf32& target, const char* zeroTerminated);
void utf32FromLatin1(utf32& target, const std::string& bytes);
void utf32AppendLatin1(utf32& target, const char* zeroTerminated);

// --- UTF-16 decoding ---
// order set: units are taken as stored; clear: their two bytes are exchanged first.
// The marks FEFF and FFFE set and clear the order wherever they stand.
// lenient: data ending inside a surrogate pair is accepted (the lone half is dropped).
void decodeUtf16(utf32& target, const unsigned short* units, std::size_t count, bool order, bool lenient);
void decodeUtf16(utf32& target, const unsigned short* zeroTerminated, bool order, bool lenient);
void decodeUtf16(utf32& target, const utf16& units, bool order, bool lenient);
utf32 decodeUtf16(const unsigned short* units, std::size_t count, bool order, bool lenient);
utf32 decodeUtf16(const unsigned short* zeroTerminated, bool order, bool lenient);
utf32 decodeUtf16(const utf16& units, bool order, bool lenient);

// --- UTF-8 decoding ---
// lenient: a sequence cut off by the end of the data counts as complete.
// A null zero-terminated pointer is an empty text. U+FEFF is dropped wherever it stands.
void decodeUtf8(utf32& target, const char* bytes, std::size_t count, bool lenient);
void decodeUtf8(utf32& target, const unsigned char* bytes, std::size_t count, bool lenient);
void decodeUtf8(utf32& target, const char* zeroTerminated, bool lenient);
void decodeUtf8(utf32& target, const unsigned char* zeroTerminated, bool lenient);
utf32 decodeUtf8(const char* bytes, std::size_t count, bool lenient);
utf32 decodeUtf8(const unsigned char* bytes, std::size_t count, bool lenient);
utf32 decodeUtf8(const char* zeroTerminated, bool lenient);
utf32 decodeUtf8(const unsigned char* zeroTerminated, bool lenient);

void decodeUtf8String(utf32& target, const utf8& text, bool lenient);
void decodeUtf8String(utf32& target, const std::string& text, bool lenient);
utf32 decodeUtf8String(const utf8& text, bool lenient);
utf32 decodeUtf8String(const std::string& text, bool lenient);

// --- encoding (accepts every value) ---
// bom: start with the encoding of U+FEFF.
utf8 utf32ToUtf8(const utf32& codePoints, bool bom = false);
void utf32ToUtf8(utf8& target, const utf32& codePoints, bool bom);
void utf32ToUtf8(std::string& target, const utf32& codePoints, bool bom);

// order set: units stored as computed; clear: each unit's bytes exchanged.
utf16 utf32ToUtf16(const utf32& codePoints, bool bom, bool order);
void utf32ToUtf16(utf16& target, const utf32& codePoints, bool bom, bool order);

// Throws badUnicodeData when the text is not well-formed in the decoder's sense.
void validateUtf8(const utf8& text, bool lenient);

// keepAll: every code point's low 8 bits are kept; otherwise only code points below 128.
// Malformed text falls back to its raw bytes (all of them, or those below 0x80). Never throws.
std::string utf8ToNarrow(const utf8& text, bool keepAll);

// Bytes that form well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF)
// stay as they are; every other byte is read as Latin-1 and re-encoded.
// The result is always well-formed UTF-8.
utf8 validUtf8OrLatin1(const std::string& bytes);
utf8 validUtf8OrLatin1(const utf8& bytes);

// the UTF-8 form of any 32-bit value (the old long forms beyond U+10FFFF), at most seven bytes; its length
std::size_t encodeUtf8Value(unsigned int c, unsigned char* bytes);

// --- XML escaping ---
// The five markup characters become entities; control units below 0x20 other than
// TAB, LF and CR are dropped (XML 1.0 forbids them); everything else is copied.
// The 8-bit form works byte by byte, so multi-byte UTF-8 passes unchanged; the
// 16-bit form compares units as stored unless told that they are byte-exchanged
// (order clear), as utf32ToUtf16 stores them with its order flag clear.
using utf8EntityTable = std::map<unsigned char, utf8>;
using utf16EntityTable = std::map<unsigned short, utf16>;
using utf32EntityTable = std::map<unsigned int, utf32>;

extern const utf32EntityTable gUtf32EntityTable;
extern const utf16EntityTable gUtf16EntityTable;
extern const utf8EntityTable gUtf8EntityTable;

utf8 escapeWithTable(const utf8& text, const utf8EntityTable& table);
utf16 escapeWithTable(const utf16& text, const utf16EntityTable& table);
utf32 escapeWithTable(const utf32& text, const utf32EntityTable& table);

utf8 xmlEscapeUtf8(const utf8& text);
utf16 xmlEscapeUtf16(const utf16& text, bool order = true);
utf32 xmlEscapeUtf32(const utf32& text);

} // namespace uniString

// The escapers and tables are also reachable without the namespace.
using uniString::escapeWithTable;
using uniString::gUtf16EntityTable;
using uniString::gUtf32EntityTable;
using uniString::gUtf8EntityTable;
using uniString::xmlEscapeUtf16;
using uniString::xmlEscapeUtf32;
using uniString::xmlEscapeUtf8;
