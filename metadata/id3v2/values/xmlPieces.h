#pragma once
// Small builders for the elements the value types write.

#include "base/text/unicode/uniString.h"

namespace ID3V2 {

// " name=\"escaped value\"", or nothing for an empty value
void appendAttribute(uniString::utf8& out, const char* name, const uniString::utf8& value);
// "<tag>" + escaped text + "</tag>"
uniString::utf8 simpleElement(const uniString::utf8& tag, const uniString::utf8& text);
void appendOpen(uniString::utf8& out, const uniString::utf8& tag);  // "<" tag
void appendClose(uniString::utf8& out, const uniString::utf8& tag); // "</" tag ">"

} // namespace ID3V2
