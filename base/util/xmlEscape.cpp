#include "base/util/xmlEscape.h"

#include "base/util/numberText.h"

namespace {

xmlEscapeMapType builtEscapeMap() {
    xmlEscapeMapType map;
    fillXmlEscapeMap(map);
    return map;
}

bool forbiddenControl(unsigned int c) { return c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D; }

// Code point of the well-formed UTF-8 sequence at text[at] (shortest form, no
// surrogates, at most U+10FFFF) and its length; length 0 when there is none.
unsigned int wellFormedSequence(const std::string& text, std::size_t at, std::size_t& length) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    unsigned int value;
    unsigned int minimum;
    if (b0 >= 0xC0 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        length = 0;
        return 0;
    }
    if (text.size() - at < length) {
        length = 0;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(at + k);
        if ((c & 0xC0) != 0x80) {
            length = 0;
            return 0;
        }
        value = (value << 6) | (c & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        length = 0;
        return 0;
    }
    return value;
}

void appendCharacterReference(std::string& result, unsigned int codePoint) {
    result += "&#";
    result += toString(codePoint);
    result += ';';
}

} // namespace

void fillXmlEscapeMap(xmlEscapeMapType& map) {
    map['<'] = "&lt;";
    map['>'] = "&gt;";
    map['&'] = "&amp;";
    map['\''] = "&apos;";
    map['"'] = "&quot;";
}

const xmlEscapeMapType gXmlEscapeMap = builtEscapeMap();

namespace {

void appendMarkupEscaped(std::string& result, char raw) {
    const auto entity = gXmlEscapeMap.find(raw);
    if (entity != gXmlEscapeMap.end())
        result += entity->second;
    else
        result += raw;
}

// what becomes of the bytes of 0x80 and above
enum class highBytes { copied, references, wellFormedCopied };

std::string escaped(const std::string& text, highBytes high) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char raw = text[i];
        const unsigned char c = static_cast<unsigned char>(raw);
        if (forbiddenControl(c)) {
            ++i;
            continue;
        }
        if (c >= 0x80 && high != highBytes::copied) {
            std::size_t length = 0;
            const unsigned int codePoint = wellFormedSequence(text, i, length);
            if (length == 0) {
                appendCharacterReference(result, c); // not UTF-8: read as Latin-1
                ++i;
                continue;
            }
            if (codePoint != 0xFFFE && codePoint != 0xFFFF) { // the others are not characters in XML
                if (high == highBytes::references)
                    appendCharacterReference(result, codePoint);
                else
                    result.append(text, i, length);
            }
            i += length;
            continue;
        }
        ++i;
        appendMarkupEscaped(result, raw);
    }
    return result;
}

} // namespace

std::string xmlEscape(const std::string& text, bool entitiesOnly) {
    return escaped(text, entitiesOnly ? highBytes::copied : highBytes::references);
}

std::string answerEscape(const std::string& text) { return escaped(text, highBytes::wellFormedCopied); }
