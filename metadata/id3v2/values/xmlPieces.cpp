/*
 * Builds XML text by appending to the caller's buffer. appendOpen leaves the start tag unfinished
 * so that appendAttribute calls can follow, and the caller adds the '>' itself. Values and texts
 * are escaped; tag and attribute names go in as given.
 */
#include "metadata/id3v2/values/xmlPieces.h"
#include "base/util/xmlEscape.h"

namespace ID3V2 {

void appendAttribute(uniString::utf8& out, const char* name, const uniString::utf8& value)
{
    if (value.empty())
        return;
    out += uniString::utf8(" ");
    out += uniString::utf8(name);
    out += uniString::utf8("=\"");
    out += uniString::utf8(answerEscape(value.toStdString()));
    out += uniString::utf8("\"");
}

void appendOpen(uniString::utf8& out, const uniString::utf8& tag)
{
    out.push_back('<');
    out += tag;
}

void appendClose(uniString::utf8& out, const uniString::utf8& tag)
{
    out += uniString::utf8("</");
    out += tag;
    out.push_back('>');
}

uniString::utf8 simpleElement(const uniString::utf8& tag, const uniString::utf8& text)
{
    uniString::utf8 out;
    appendOpen(out, tag);
    // No attributes here, so the start tag ends at once.
    out.push_back('>');
    out += uniString::utf8(answerEscape(text.toStdString()));
    appendClose(out, tag);
    return out;
}

} // namespace ID3V2
