#pragma once
// Which XML document a framed server gets for a title, in each of the two forms: a relayed
// document in the same form passes unchanged, one in the other form is converted, a relayed plain
// title is the song's name, else the track's tags (while usemetadata is on and there is a title)
// or the file name by metadatapattern. Only the frame-id form carries the upcoming songs.

#include "audio/sources/titleRecord.h"
#include "base/text/unicode/uniString.h"

class zintTitleXml {
public:
    // a conversion that fails is logged and gives an empty document, which is not sent
    static uniString::utf8 songForm(const titleRecord& title);
    static uniString::utf8 frameIdForm(const titleRecord& title);
};
