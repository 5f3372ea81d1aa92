/*
 * Splits the title page's query into fields and bounds their length without decoding them. The
 * parser stores the raw values first, then folds control bytes in the song and cuts all four
 * fields. Folding and cutting both walk the text through unitAt, so a %XX escape and the raw byte
 * it stands for are treated alike.
 */
#include "app/titleUpdateQuery.h"

#include "base/util/numberText.h"

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// the byte of the unit at position (a whole %XX escape or one raw byte) and the unit's length
std::size_t unitAt(const std::string& text, std::size_t at, unsigned char& byte) {
    // Both digits must lie inside the text: "%0D" gives byte 13 and length 3, while a trailing
    // "%0" or a "%zz" counts its '%' as one raw byte.
    if (text[at] == '%' && at + 2 < text.size()) {
        const int high = hexDigitValue(text[at + 1]);
        const int low = hexDigitValue(text[at + 2]);
        if (high >= 0 && low >= 0) {
            byte = static_cast<unsigned char>(high * 16 + low);
            return 3;
        }
    }
    byte = static_cast<unsigned char>(text[at]);
    return 1;
}

// the bytes at position that stand for one control byte (a raw one or its %XX escape), or 0
std::size_t controlLength(const std::string& text, std::size_t at) {
    unsigned char byte = 0;
    const std::size_t length = unitAt(text, at, byte);
    return isControl(byte) ? length : 0;
}

// the continuation bytes a UTF-8 lead byte asks for
int continuationsOf(unsigned char lead) {
    // Bytes from 0xF8 up, and stray continuation bytes below 0xC0, ask for nothing and so count as
    // characters of their own.
    if (lead >= 0xF8) return 0;
    if (lead >= 0xF0) return 3;
    if (lead >= 0xE0) return 2;
    if (lead >= 0xC0) return 1;
    return 0;
}

} // namespace

std::string cutEscapedText(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned char byte = 0;
        std::size_t end = at + unitAt(text, at, byte);
        // Extends end over the whole character before the limit is tested. With limit 5, "%C3%A9"
        // is one character of 6 bytes, so nothing of it is kept.
        for (int more = continuationsOf(byte); more > 0 && end < text.size(); --more) {
            unsigned char next = 0;
            const std::size_t length = unitAt(text, end, next);
            if ((next & 0xC0) != 0x80) break; // a broken sequence ends its character here
            end += length;
        }
        if (end > limit) break;
        at = end;
    }
    return text.substr(0, at);
}

std::string foldEscapedControlBytes(const std::string& song) {
    std::string folded;
    folded.reserve(song.size());
    std::size_t at = 0;
    while (at < song.size()) {
        std::size_t run = 0;
        // Measures the whole run before writing, so "a%0D%0Ab" has a run of 6 and becomes "a%20b",
        // with one blank instead of two.
        while (at + run < song.size()) {
            const std::size_t one = controlLength(song, at + run);
            if (one == 0) break;
            run += one;
        }
        if (run > 0) {
            folded += "%20";
            at += run;
        } else {
            folded += song[at++];
        }
    }
    return folded;
}

titleUpdateQuery parseTitleUpdateQuery(const std::string& query) {
    titleUpdateQuery fields;
    struct key {
        const char* text;
        std::string titleUpdateQuery::*field;
    };
    static const key keys[] = {{"pass=", &titleUpdateQuery::pass},
                               {"mode=", &titleUpdateQuery::mode},
                               {"song=", &titleUpdateQuery::song},
                               {"url=", &titleUpdateQuery::url}};
    std::size_t at = 0;
    while (at < query.size()) {
        for (const key& k : keys) {
            const std::string name = k.text;
            // compare stops at the query's end, so a tail shorter than the key is just a mismatch.
            if (query.compare(at, name.size(), name) != 0) continue;
            const std::size_t start = at + name.size();
            // Only '&' ends a value; a further '=' belongs to it.
            const std::size_t end = query.find('&', start);
            fields.*k.field = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
            break;
        }
        // Searches from the start of the piece, so known and unknown pieces are passed the same
        // way, and an empty piece still moves on by one byte.
        const std::size_t next = query.find('&', at);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    // a raw control byte grows into "%20": the song is cut after folding
    fields.song = cutEscapedText(foldEscapedControlBytes(fields.song), kTitleUpdateFieldLimit);
    fields.pass = cutEscapedText(fields.pass, kTitleUpdateFieldLimit);
    fields.mode = cutEscapedText(fields.mode, kTitleUpdateFieldLimit);
    fields.url = cutEscapedText(fields.url, kTitleUpdateFieldLimit);
    return fields;
}
