// The two escapers of the XML model, on the one escaping walk.

#include "base/text/xml/xmlNode.h"
#include "base/util/xmlEscape.h"

std::string xmlEscapeCharRefs(const std::string& text) {
    uniString::xmlEscapeRule rule;
    rule.high = uniString::xmlHighBytes::latin1References;
    return xmlEscapeWith(text, rule);
}

uniString::utf8 xmlEscapeEntities(const uniString::utf8& text) {
    uniString::xmlEscapeRule rule;
    rule.dropForbidden = false;
    return uniString::utf8(xmlEscapeWith(text.toStdString(), rule));
}
