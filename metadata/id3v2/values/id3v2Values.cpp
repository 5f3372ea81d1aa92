/*
 * Fills the frame value types from lists of strings and turns them into a short text or an XML
 * element. The position of a string in the list decides its field, so the order here must match
 * what the supplier of the list produces. Most types accept a short list and leave the fields it
 * does not reach unchanged. On the way out, each element is opened, given its attributes and then
 * closed around escaped content, while some types return an empty string when they hold nothing to
 * send. The genre list and time stamp overloads are defined elsewhere.
 */
#include "metadata/id3v2/values/id3v2Values.h"

#include <utility>

#include "base/util/textHelpers.h"
#include "metadata/id3v2/values/xmlPieces.h"
#include "base/util/xmlEscape.h"

namespace ID3V2 {

namespace {

// the list is the value's own copy, so its fields move rather than copy
void take(textList& list, std::size_t position, uniString::utf8& field)
{
    // A missing position leaves the field untouched, which is how short lists are accepted. Each
    // position should be taken once, since its string has been moved from afterwards.
    if (position < list.size())
        field = std::move(list[position]);
}

// "<tag attributes>escaped content</tag>" where the attributes are already written
uniString::utf8 finishElement(uniString::utf8 open, const uniString::utf8& tag, const uniString::utf8& content)
{
    // The opening tag is still unclosed when it arrives here, so all attributes must be appended
    // before this call.
    open.push_back('>');
    open += uniString::utf8(answerEscape(content.toStdString()));
    appendClose(open, tag);
    return open;
}

} // namespace

// --- filling from a list ---

void fromStringList(textList list, textList& value)
{
    value = std::move(list);
}

void fromStringList(textList list, picture_t& value)
{
    // Order: MIME type, picture type, description, data. The XML form uses the description as its
    // id.
    take(list, 0, value.mime);
    take(list, 1, value.type);
    take(list, 2, value.description);
    take(list, 3, value.data);
}

void fromStringList(textList list, userText_t& value)
{
    take(list, 0, value.description);
    take(list, 1, value.text);
}

void fromStringList(const textList& list, part_t& value)
{
    // Guards list[0] below and leaves the value as it was.
    if (list.empty())
        return;
    // "3/12" gives number 3 and total 12; a plain "3" leaves the total untouched. Pieces after the
    // second are ignored.
    std::vector<uniString::utf8> pieces = splitAtChar(list[0], '/');
    take(pieces, 0, value.number);
    take(pieces, 1, value.total);
}

void fromStringList(textList list, popularimeter_t& value)
{
    take(list, 0, value.email);
    take(list, 1, value.rating);
    take(list, 2, value.counter);
}

void fromStringList(textList list, comment_t& value)
{
    // All three strings or nothing: a shorter list leaves the value unchanged, rather than filling
    // the language and description of a comment without text.
    if (list.size() < 3)
        return;
    value.language = std::move(list[0]);
    value.description = std::move(list[1]);
    value.text = std::move(list[2]);
}

void fromStringList(textList list, userUrl_t& value)
{
    take(list, 0, value.description);
    take(list, 1, value.url);
}

void fromStringList(textList list, unsyncLyrics_t& value)
{
    // The same all-or-nothing rule as for comments.
    if (list.size() < 3)
        return;
    value.language = std::move(list[0]);
    value.description = std::move(list[1]);
    value.text = std::move(list[2]);
}

void fromStringList(textList list, mcdi_t& value)
{
    take(list, 0, value.data);
}

void fromStringList(textList list, ufid_t& value)
{
    take(list, 0, value.owner);
    take(list, 1, value.identifier);
}

void fromStringList(textList list, geob_t& value)
{
    // The file name comes before the description here, while the XML form writes them the other
    // way round. The two orders are independent.
    take(list, 0, value.mime);
    take(list, 1, value.filename);
    take(list, 2, value.description);
    take(list, 3, value.data);
}

void fromStringList(textList list, priv_t& value)
{
    take(list, 0, value.owner);
    take(list, 1, value.data);
}

// --- text forms ---

uniString::utf8 toText(const textList& value)
{
    // front() on an empty vector is undefined, hence the test.
    return value.empty() ? uniString::utf8() : value.front();
}

// The text form of a structured value is one chosen field; descriptions, owners and MIME types are
// left out. For binary frames it is the base64 text.
uniString::utf8 toText(const picture_t& value) { return value.data; }
uniString::utf8 toText(const userText_t& value) { return value.text; }
uniString::utf8 toText(const part_t& value) { return value.number; }
uniString::utf8 toText(const popularimeter_t& value) { return value.rating; }
uniString::utf8 toText(const comment_t& value) { return value.text; }
uniString::utf8 toText(const userUrl_t& value) { return value.url; }
uniString::utf8 toText(const unsyncLyrics_t& value) { return value.text; }
uniString::utf8 toText(const mcdi_t& value) { return value.data; }
uniString::utf8 toText(const ufid_t& value) { return value.identifier; }
uniString::utf8 toText(const geob_t& value) { return value.data; }
uniString::utf8 toText(const priv_t& value) { return value.data; }

// --- elements with attributes ---

uniString::utf8 toXML(const uniString::utf8& tag, const textList& value)
{
    uniString::utf8 out;
    // Each string becomes its own element, side by side with no wrapper, so an empty list gives an
    // empty string.
    for (const auto& text : value)
        out += simpleElement(tag, text);
    return out;
}

uniString::utf8 toXML(const uniString::utf8& tag, const picture_t& value)
{
    uniString::utf8 out;
    appendOpen(out, tag);
    appendAttribute(out, "mime", value.mime);
    appendAttribute(out, "id", value.description);
    appendAttribute(out, "type", value.type);
    return finishElement(out, tag, value.data);
}

uniString::utf8 toXML(const uniString::utf8& tag, const userText_t& value)
{
    // A description alone is not sent: without text there is no element.
    if (value.text.empty())
        return uniString::utf8();
    uniString::utf8 out;
    appendOpen(out, tag);
    appendAttribute(out, "id", value.description);
    return finishElement(out, tag, value.text);
}

uniString::utf8 toXML(const uniString::utf8& tag, const part_t& value)
{
    uniString::utf8 out;
    appendOpen(out, tag);
    // The total travels as an attribute and the number as the content, so "3/12" has 12 in the
    // attribute and 3 inside.
    appendAttribute(out, "total", value.total);
    return finishElement(out, tag, value.number);
}

uniString::utf8 toXML(const uniString::utf8& tag, const popularimeter_t& value)
{
    // One filled field is enough to send the element, and then all three children are written.
    if (value.email.empty() && value.rating.empty() && value.counter.empty())
        return uniString::utf8();
    uniString::utf8 out;
    appendOpen(out, tag);
    // This element has no attributes and holds child elements, so the bracket is closed by hand.
    // finishElement would escape the children's markup.
    out.push_back('>');
    out += simpleElement(uniString::utf8("email"), value.email);
    out += simpleElement(uniString::utf8("rating"), value.rating);
    out += simpleElement(uniString::utf8("counter"), value.counter);
    appendClose(out, tag);
    return out;
}

uniString::utf8 toXML(const uniString::utf8& tag, const comment_t& value)
{
    // Written even when the text is empty, unlike lyrics and user text.
    uniString::utf8 out;
    appendOpen(out, tag);
    appendAttribute(out, "language", value.language);
    appendAttribute(out, "id", value.description);
    return finishElement(out, tag, value.text);
}

uniString::utf8 toXML(const uniString::utf8& tag, const userUrl_t& value)
{
    // Either field is enough, so a description without a URL is still sent.
    if (value.description.empty() && value.url.empty())
        return uniString::utf8();
    uniString::utf8 out;
    appendOpen(out, tag);
    appendAttribute(out, "id", value.description);
    return finishElement(out, tag, value.url);
}

uniString::utf8 toXML(const uniString::utf8& tag, const unsyncLyrics_t& value)
{
    // Language and description do not count as content: lyrics without text give no element.
    if (value.text.empty())
        return uniString::utf8();
    uniString::utf8 out;
    appendOpen(out, tag);
    appendAttribute(out, "language", value.language);
    appendAttribute(out, "id", value.description);
    return finishElement(out, tag, value.text);
}

uniString::utf8 toXML(const uniString::utf8& tag, const mcdi_t& value)
{
    return simpleElement(tag, value.data);
}

uniString::utf8 toXML(const uniString::utf8& tag, const ufid_t& value)
{
    uniString::utf8 out;
    appendOpen(out, tag);
    // The owner becomes the id attribute, as it tells apart several identifiers in one tag.
    appendAttribute(out, "id", value.owner);
    return finishElement(out, tag, value.identifier);
}

uniString::utf8 toXML(const uniString::utf8& tag, const geob_t& value)
{
    uniString::utf8 out;
    appendOpen(out, tag);
    appendAttribute(out, "mime", value.mime);
    // The id attribute carries the description, not the file name, which has an attribute of its
    // own.
    appendAttribute(out, "id", value.description);
    appendAttribute(out, "filename", value.filename);
    return finishElement(out, tag, value.data);
}

uniString::utf8 toXML(const uniString::utf8& tag, const priv_t& value)
{
    uniString::utf8 out;
    appendOpen(out, tag);
    appendAttribute(out, "id", value.owner);
    return finishElement(out, tag, value.data);
}

} // namespace ID3V2
