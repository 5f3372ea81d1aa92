#pragma once
// One string of a frame body decoded straight into UTF-8. A tag text may be megabytes
// long, so no copy in another form (code points, 16-bit units) is made on the way: each
// decoder counts the result first and writes it once.
//
// The result is always well-formed UTF-8. A code point the text may carry but UTF-8 may
// not (a surrogate, a value beyond U+10FFFF, written in a long or overlong form) is taken
// byte by byte, as Latin-1, in its written form.

#include <cstddef>

#include "base/text/unicode/uniString.h"

// every byte is the code point of its value
uniString::utf8 latin1FrameText(const unsigned char* bytes, std::size_t count);
// strict: a bad lead or continuation byte, or a sequence cut by the end, throws
// uniString::badUnicodeData; U+FEFF is dropped wherever it stands
uniString::utf8 utf8FrameText(const unsigned char* bytes, std::size_t count);
// units of two bytes, little-endian until a byte-order mark says otherwise (the marks FF FE
// and FE FF switch wherever they stand and yield nothing); an unpaired surrogate throws
// uniString::badUnicodeData
uniString::utf8 utf16FrameText(const unsigned char* bytes, std::size_t units, bool littleEndian);
