// The two escapers of the XML model.

#include "base/text/xml/xmlNode.h"
#include "base/util/xmlEscape.h"

namespace {

xmlEscapeMapType makeEntityMap() {
    xmlEscapeMapType map;
    fillXmlEscapeMap(map);
    return map;
}

const xmlEscapeMapType gXmlEntityMap = makeEntityMap();

bool needsCharRef(unsigned char byte) {
    return (byte >= 1 && byte <= 8) || byte == 11 || byte == 12 || (byte >= 14 && byte <= 31) || byte >= 0x80;
}

} // namespace

std::string xmlEscapeCharRefs(const std::string& text) {
    std::string result;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (needsCharRef(byte)) {
            result += "&#" + std::to_string(static_cast<unsigned>(byte)) + ";";
            continue;
        }
        auto entity = gXmlEntityMap.find(c);
        if (entity != gXmlEntityMap.end()) {
            result += entity->second;
        } else {
            result += c;
        }
    }
    return result;
}

uniString::utf8 xmlEscapeEntities(const uniString::utf8& text) {
    uniString::utf8 result;
    for (unsigned char byte : text) {
        auto entity = gXmlEntityMap.find(static_cast<char>(byte));
        if (entity != gXmlEntityMap.end()) {
            result += uniString::utf8(entity->second);
        } else {
            result.push_back(byte);
        }
    }
    return result;
}
