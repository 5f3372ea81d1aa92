#pragma once
// The texts of calendar events: the check of the names and urls an event carries, and the 0/1/inherit
// choice of the shuffle and archive settings.

#include <cstdint>
#include <string>

#include "base/text/unicode/uniString.h"

// Every event text must survive a save and the next load: well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF, not U+FFFE or U+FFFF, which XML refuses) and no byte below 0x20.
bool isCalendarText(const uniString::utf8& text);
// the check of a required text of an add: what + " cannot be empty", or
// what + " must be UTF-8 text without control characters"; what is e.g. "Playlist name"
void requireCalendarText(const uniString::utf8& text, const std::string& what);

// the decimal value at the front of a text: leading blanks and a sign allowed, reading stops at the
// first other character, 0 when no digit comes; clamped to the range of int
int leadingDecimal(const std::string& text);

// exactly "1" gives 1, exactly "0" gives 0, anything else 2 (inherit)
uint32_t inheritableChoice(const std::string& text);
// "1", "0" or "inherit"
const char* inheritableChoiceText(uint32_t choice);
