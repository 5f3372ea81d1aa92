#include "app/titleUpdateQuery.h"

#include "base/text/outside/outsideText.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// the bytes at position that stand for one control byte (a raw one or its %XX escape), or 0
std::size_t controlLength(const std::string& text, std::size_t at) {
    if (isControl(static_cast<unsigned char>(text[at]))) return 1;
    if (text[at] != '%' || at + 2 >= text.size()) return 0;
    const int high = hexValue(text[at + 1]);
    const int low = hexValue(text[at + 2]);
    if (high < 0 || low < 0) return 0;
    return isControl(static_cast<unsigned char>(high * 16 + low)) ? 3 : 0;
}

} // namespace

std::string foldEscapedControlBytes(const std::string& song) {
    std::string folded;
    folded.reserve(song.size());
    std::size_t at = 0;
    while (at < song.size()) {
        std::size_t run = 0;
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
            if (query.compare(at, name.size(), name) != 0) continue;
            std::string value = query.substr(at + name.size(), kTitleUpdateFieldLimit);
            value = value.substr(0, value.find('&'));
            fields.*k.field = utf8Prefix(value, kTitleUpdateFieldLimit);
            break;
        }
        const std::size_t next = query.find('&', at);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    // a raw control byte grows into "%20": the folded song is cut to the bound again
    fields.song = utf8Prefix(foldEscapedControlBytes(fields.song), kTitleUpdateFieldLimit);
    return fields;
}
