/*
 * Builds the table of the five markup entities and leaves the escaping to the shared walk in
 * uniString. xmlEscape and answerEscape differ only in the rule for high bytes; both go through
 * xmlEscapeWith, which supplies the table lookup.
 */
#include "base/util/xmlEscape.h"

#include "base/text/unicode/xmlEscapeWalk.h"

namespace {

xmlEscapeMapType builtEscapeMap() {
    xmlEscapeMapType map;
    fillXmlEscapeMap(map);
    return map;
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

std::string xmlEscapeWith(const std::string& text, const uniString::xmlEscapeRule& rule) {
    return uniString::xmlEscapeWalk(text, rule, [](unsigned int value) -> const std::string* {
        // Without this test the narrowing to char would mix up characters: 0x13C would be looked
        // up as 0x3C, which is '<'.
        if (value >= 0x80)
            return nullptr;
        const auto entity = gXmlEscapeMap.find(static_cast<char>(value));
        return entity == gXmlEscapeMap.end() ? nullptr : &entity->second;
    });
}

std::string xmlEscape(const std::string& text, bool entitiesOnly) {
    uniString::xmlEscapeRule rule;
    rule.high = entitiesOnly ? uniString::xmlHighBytes::copied : uniString::xmlHighBytes::references;
    return xmlEscapeWith(text, rule);
}

std::string answerEscape(const std::string& text) {
    uniString::xmlEscapeRule rule;
    rule.high = uniString::xmlHighBytes::wellFormedCopied;
    return xmlEscapeWith(text, rule);
}
