#pragma once
// The upcoming-songs block that travels with every playlist title: what starts now (seq 1), what
// follows, and what comes soon, as display titles. Fixed layout, one element a line ending in LF,
// children indented by one TAB:
//   <extension>
//   	<title seq="1">Now</title>
//   	<title seq="2">Next</title>
//   	<soon>Next</soon>
//   </extension>

#include "base/text/unicode/uniString.h"
#include "programming/playlists/entries/fileEntry.h"
#include "programming/playlists/entries/songRecord.h"

// Loads the tags of the record's entries (the first failure stops loading, with a warning) and
// builds the block. Never throws for problems with files or tags.
uniString::utf8 upcomingSongsXml(songRecord& record);

// the tags' display title when the entry has a title and usemetadata is on, else the title taken
// from the file name by metadatapattern; not escaped
uniString::utf8 displayTitleOfEntry(const fileEntry& entry);
