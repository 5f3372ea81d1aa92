#pragma once
// Command entries: playlist entries starting with "#!" whose command prints the file to play
// (and optionally the files that follow), one a line.

#include <vector>

#include "base/text/unicode/uniString.h"

// true when the text starts with the two characters '#' and '!'
bool isCommandEntry(const uniString::utf8& text);

// the text after "#!", one blank and the look-ahead count in decimal
uniString::utf8 commandLineOf(const uniString::utf8& entry, int lookAhead);

// the command's output cut at LF, each piece trimmed of blank, TAB, LF, VT, FF and CR at both
// ends; empty pieces are dropped
std::vector<uniString::utf8> commandOutputLines(const uniString::utf8& output);
