/*
 * Builds the escaped title in one pass over a narrowed copy of the text: letters and digits are
 * copied, and other bytes go through shownAs before hexDigit writes their two halves.
 */
#include "inputs/relay/relayTitle.h"

#include "base/text/outside/outsideText.h"
#include "base/text/unicode/uniString.h"

namespace {

char hexDigit(unsigned int value) { return "0123456789ABCDEF"[value & 0x0F]; }

bool isLetterOrDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

unsigned char shownAs(unsigned char c)
{
    switch (c) {
    case '\'':
    case '"':
        return '`';
    case '<':
        return '(';
    case '>':
        return ')';
    default:
        return c;
    }
}

} // namespace

std::string escapeRelayTitle(const std::string& utf8Title)
{
    const std::string ascii = foldControlBytes(uniString::utf8ToNarrow(uniString::utf8(utf8Title), false));
    std::string escaped;
    escaped.reserve(ascii.size() * 3);
    for (const char c : ascii) {
        const auto byte = static_cast<unsigned char>(c);
        if (isLetterOrDigit(byte)) {
            escaped += c;
            continue;
        }
        // The substitution comes before the hex, so a title A<B becomes A%28B with the code of
        // '(', while A/B keeps its own code and becomes A%2FB.
        const unsigned char code = shownAs(byte);
        escaped += '%';
        escaped += hexDigit(code >> 4);
        escaped += hexDigit(code);
    }
    return escaped;
}
