#pragma once
// One display line from a track's fields by the option displaymetadatapattern ("%R[ - ]%N" by
// default): %R artist, %A album, %N title, %Y year, %G genre, %g/%t/%u the options genre,
// streamtitle and streamurl, %% a '%'. A part in brackets is left out when the value before it
// was empty.

#include "base/text/unicode/uniString.h"

uniString::utf8 formatDisplayTitle(const uniString::utf8& artist, const uniString::utf8& album,
                                   const uniString::utf8& title, const uniString::utf8& year,
                                   const uniString::utf8& genre);

// the same with the pattern given
uniString::utf8 formatDisplayTitleWith(const uniString::utf8& pattern, const uniString::utf8& artist,
                                       const uniString::utf8& album, const uniString::utf8& title,
                                       const uniString::utf8& year, const uniString::utf8& genre);
