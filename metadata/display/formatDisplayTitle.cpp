/*
 * Expands a display pattern in one pass over its characters, appending literals and field values
 * to the result. Three flags carry the state: a '%' waiting for its letter, a bracketed part being
 * skipped, and whether the last value inserted was empty.
 */
#include "metadata/display/formatDisplayTitle.h"

#include "config/config.h"

uniString::utf8 formatDisplayTitle(const uniString::utf8& artist, const uniString::utf8& album,
                                   const uniString::utf8& title, const uniString::utf8& year,
                                   const uniString::utf8& genre)
{
    return formatDisplayTitleWith(gOptions.displaymetadatapattern(), artist, album, title, year, genre);
}

uniString::utf8 formatDisplayTitleWith(const uniString::utf8& pattern, const uniString::utf8& artist,
                                       const uniString::utf8& album, const uniString::utf8& title,
                                       const uniString::utf8& year, const uniString::utf8& genre)
{
    uniString::utf8 out;
    bool percentPending = false;
    bool skipping = false;
    // Starts as true, so a bracketed part ahead of the first value is dropped.
    bool lastValueEmpty = true;
    for (unsigned char c : pattern) {
        // Symbols in a skipped part are not expanded and leave lastValueEmpty as it was.
        if (skipping) {
            if (c == ']')
                skipping = false;
            continue;
        }
        if (c == '%') {
            if (percentPending)
                out.push_back('%');
            percentPending = !percentPending;
            continue;
        }
        // The value before the bracket decides, not the one after: "%R[ - ]%N" gives "Song" for an
        // empty artist, but "Ann - " for artist "Ann" and an empty title.
        if (c == '[') {
            if (lastValueEmpty)
                skipping = true;
            continue;
        }
        if (c == ']')
            continue;
        if (percentPending) {
            const uniString::utf8* value = nullptr;
            // Declared outside the switch because value points at it until the text has been
            // appended.
            uniString::utf8 option;
            switch (c) {
            case 'R': value = &artist; break;
            case 'A': value = &album; break;
            case 'N': value = &title; break;
            case 'Y': value = &year; break;
            case 'G': value = &genre; break;
            case 'g': option = gOptions.genre(); value = &option; break;
            case 't': option = gOptions.streamtitle(); value = &option; break;
            case 'u': option = gOptions.streamurl(); value = &option; break;
            default: break;
            }
            percentPending = false;
            if (value) {
                out += *value;
                lastValueEmpty = value->empty();
                continue;
            }
        }
        // A letter with no meaning lands here without its '%', so "%Z" prints "Z".
        out.push_back(c);
    }
    return out;
}
