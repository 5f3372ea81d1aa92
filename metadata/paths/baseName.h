#pragma once
// Names taken from paths, byte-wise.

#include "base/text/unicode/uniString.h"

// the text before the last occurrence of the separator (case-sensitive); the whole text
// when it does not occur
uniString::utf8 textBeforeLast(const uniString::utf8& text, const uniString::utf8& separator);
// the name without its last '.' and what follows
uniString::utf8 stripExtension(const uniString::utf8& name);
// The last path component (after the last '/', '\' or ':'), then without its extension:
// "/dir.old/Song" gives "Song". Bytes that are not UTF-8 are read as Latin-1, so the
// result is always valid UTF-8.
uniString::utf8 baseName(const uniString::utf8& path);
