#pragma once
// The value types of ID3v2 frames: plain structures of text fields, filled from the list
// of strings a tag reader or mapper hands over, with their text form and XML element.
// Numbers stay the decimal text they arrived as; raw bytes stay base64 text.

#include <vector>

#include "base/text/unicode/uniString.h"

namespace ID3V2 {

using textList = std::vector<uniString::utf8>;

struct picture_t {
    uniString::utf8 mime;
    uniString::utf8 type;
    uniString::utf8 description;
    uniString::utf8 data;
};

struct userText_t {
    uniString::utf8 description;
    uniString::utf8 text;
};

struct part_t {
    uniString::utf8 number;
    uniString::utf8 total;
};

struct popularimeter_t {
    uniString::utf8 email;
    uniString::utf8 rating;
    uniString::utf8 counter;
};

struct genreEntry {
    uniString::utf8 reference;
    uniString::utf8 text;
};

struct comment_t {
    uniString::utf8 language;
    uniString::utf8 description;
    uniString::utf8 text;
};

struct userUrl_t {
    uniString::utf8 description;
    uniString::utf8 url;
};

struct unsyncLyrics_t {
    uniString::utf8 language;
    uniString::utf8 description;
    uniString::utf8 text;
};

struct mcdi_t {
    uniString::utf8 data;
};

struct ufid_t {
    uniString::utf8 owner;
    uniString::utf8 identifier;
};

struct geob_t {
    uniString::utf8 mime;
    uniString::utf8 filename;
    uniString::utf8 description;
    uniString::utf8 data;
};

struct priv_t {
    uniString::utf8 owner;
    uniString::utf8 data;
};

struct timestamp_t {
    uniString::utf8 year;
    uniString::utf8 month;
    uniString::utf8 day;
    uniString::utf8 hour;
    uniString::utf8 minute;
    uniString::utf8 second;
};

using genreList = std::vector<genreEntry>;

// Only the genre list and the time stamp throw (std::runtime_error); all others accept any list.
// The positional types take the list by value and move its strings into their fields.
void fromStringList(textList list, textList& value);
void fromStringList(const textList& list, genreList& value);
void fromStringList(textList list, picture_t& value);
void fromStringList(textList list, userText_t& value);
void fromStringList(const textList& list, part_t& value);
void fromStringList(textList list, popularimeter_t& value);
void fromStringList(textList list, comment_t& value);
void fromStringList(textList list, userUrl_t& value);
void fromStringList(textList list, unsyncLyrics_t& value);
void fromStringList(textList list, mcdi_t& value);
void fromStringList(textList list, ufid_t& value);
void fromStringList(textList list, geob_t& value);
void fromStringList(textList list, priv_t& value);
void fromStringList(const textList& list, timestamp_t& value);

uniString::utf8 toText(const textList& value);
uniString::utf8 toText(const genreList& value);
uniString::utf8 toText(const picture_t& value);
uniString::utf8 toText(const userText_t& value);
uniString::utf8 toText(const part_t& value);
uniString::utf8 toText(const popularimeter_t& value);
uniString::utf8 toText(const comment_t& value);
uniString::utf8 toText(const userUrl_t& value);
uniString::utf8 toText(const unsyncLyrics_t& value);
uniString::utf8 toText(const mcdi_t& value);
uniString::utf8 toText(const ufid_t& value);
uniString::utf8 toText(const geob_t& value);
uniString::utf8 toText(const priv_t& value);
uniString::utf8 toText(const timestamp_t& value);

// The element with attributes under the tag (written unescaped); empty where the type
// has nothing worth sending.
uniString::utf8 toXML(const uniString::utf8& tag, const textList& value);
uniString::utf8 toXML(const uniString::utf8& tag, const genreList& value);
uniString::utf8 toXML(const uniString::utf8& tag, const picture_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const userText_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const part_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const popularimeter_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const comment_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const userUrl_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const unsyncLyrics_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const mcdi_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const ufid_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const geob_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const priv_t& value);
uniString::utf8 toXML(const uniString::utf8& tag, const timestamp_t& value);

} // namespace ID3V2
