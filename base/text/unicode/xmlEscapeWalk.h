#pragma once
// The one XML escaping walk, for texts of any unit width. The rule says what becomes of what XML
// 1.0 forbids and, for 8-bit texts, of the bytes of 0x80 and above; the caller says which units have
// an entity.

#include <cstddef>
#include <string>
#include <type_traits>

#include "base/text/unicode/unicodeWalk.h"

namespace uniString {

enum class xmlHighBytes {
    copied,           // unchanged (multi-byte UTF-8 passes byte by byte)
    references,       // one decimal reference per code point; a byte that starts no well-formed
                      // UTF-8 sequence is read as Latin-1
    wellFormedCopied, // well-formed UTF-8 unchanged, any other byte as the reference of its Latin-1 value
    latin1References, // every byte as the reference of its Latin-1 value
};

struct xmlEscapeRule {
    // NUL and the controls below 0x20 other than TAB, LF and CR are dropped, and U+FFFE and U+FFFF
    // where the walk decodes UTF-8
    bool dropForbidden = true;
    xmlHighBytes high = xmlHighBytes::copied;
    // 16-bit texts whose units are stored byte-exchanged: they are compared and written exchanged
    bool exchanged = false;
};

namespace xmlEscapeDetail {

inline bool forbiddenControl(unsigned int c) { return c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D; }

inline unsigned int exchangedUnit(unsigned int u) { return ((u >> 8) | (u << 8)) & 0xFFFFu; }

template <typename Text>
void appendReference(Text& out, unsigned int codePoint) {
    using unit = typename Text::value_type;
    for (char c : "&#" + std::to_string(codePoint) + ";")
        out.push_back(static_cast<unit>(static_cast<unsigned char>(c)));
}

} // namespace xmlEscapeDetail

// entityOf(value) gives a pointer to the replacement of the unit of that value (in the text's own
// width, as stored), or null when it has none
template <typename Text, typename EntityOf>
Text xmlEscapeWalk(const Text& text, const xmlEscapeRule& rule, EntityOf&& entityOf) {
    using namespace xmlEscapeDetail;
    using unit = typename Text::value_type;
    Text result;
    result.reserve(text.size());
    const auto valueAt = [&](std::size_t i) {
        unsigned int v = static_cast<unsigned int>(static_cast<typename std::make_unsigned<unit>::type>(text[i]));
        return rule.exchanged && sizeof(unit) == 2 ? exchangedUnit(v) : v;
    };
    const auto put = [&](unsigned int value) {
        result.push_back(static_cast<unit>(rule.exchanged && sizeof(unit) == 2 ? exchangedUnit(value) : value));
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned int value = valueAt(i);
        if (rule.dropForbidden && forbiddenControl(value)) {
            ++i;
            continue;
        }
        if (sizeof(unit) == 1 && value >= 0x80 && rule.high != xmlHighBytes::copied) {
            std::size_t length = 0;
            unsigned int codePoint = 0;
            if (rule.high != xmlHighBytes::latin1References)
                length = wellFormedUtf8Length(reinterpret_cast<const unsigned char*>(text.data()) + i,
                                              text.size() - i, &codePoint);
            if (length == 0) {
                appendReference(result, value);
                ++i;
                continue;
            }
            // U+FFFE and U+FFFF are not characters in XML
            if (!(rule.dropForbidden && (codePoint == 0xFFFE || codePoint == 0xFFFF))) {
                if (rule.high == xmlHighBytes::references)
                    appendReference(result, codePoint);
                else
                    result.append(text, i, length);
            }
            i += length;
            continue;
        }
        if (const auto* entity = entityOf(value)) {
            for (auto u : *entity)
                put(static_cast<unsigned int>(u));
        } else {
            result.push_back(text[i]);
        }
        ++i;
    }
    return result;
}

} // namespace uniString
