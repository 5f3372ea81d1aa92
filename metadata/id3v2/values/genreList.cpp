// TCON strings: "(17)Rock", "(17)(18)Eurodisco", "((literal" and free text.
#include <stdexcept>

#include "metadata/id3v2/values/id3v2Values.h"
#include "metadata/id3v2/values/xmlPieces.h"
#include "base/util/xmlEscape.h"

namespace ID3V2 {

namespace {

// inText also covers the moment just after a closing bracket, when the entry has a reference but
// no text yet.
enum class genreState { start, afterOpen, inReference, inText };

bool isGenreSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void finishEntry(genreEntry& entry, genreList& out)
{
    // Entries with neither part are dropped, so this may be called before anything has been
    // collected.
    if (!entry.reference.empty() || !entry.text.empty())
        out.push_back(entry);
    entry = genreEntry();
}

// In "(17)(18)Eurodisco" the 1 of 18 closes the entry {17, no text}, and the end of the string
// closes {18, "Eurodisco"}.
void parseGenreString(const uniString::utf8& text, genreList& out)
{
    genreState state = genreState::start;
    genreEntry entry;
    for (unsigned char c : text) {
        switch (state) {
        case genreState::start:
            // Skips leading spaces only; once text has begun they are kept.
            if (isGenreSpace(c))
                break;
            if (c == '(') {
                state = genreState::afterOpen;
            } else {
                entry.text.push_back(c);
                state = genreState::inText;
            }
            break;
        case genreState::afterOpen:
            if (c == '(') {
                // A doubled bracket stands for one literal bracket, and the entry stays open:
                // "(17)((x" is reference 17 with text "(x".
                entry.text.push_back('(');
                state = genreState::inText;
            } else if (c == ')') {
                finishEntry(entry, out);
                state = genreState::start;
            } else {
                // Only now is it certain that a new reference begins, so the entry before it is
                // closed here.
                finishEntry(entry, out);
                entry.reference.push_back(c);
                state = genreState::inReference;
            }
            break;
        case genreState::inReference:
            if (c == ')')
                state = genreState::inText;
            else
                entry.reference.push_back(c);
            break;
        case genreState::inText:
            if (c == '(')
                state = genreState::afterOpen;
            else
                entry.text.push_back(c);
            break;
        }
    }
    // Empty or blank strings end in start and add nothing. An unclosed bracket, as in "(17",
    // throws.
    if (state == genreState::inText)
        finishEntry(entry, out);
    else if (state != genreState::start)
        throw std::runtime_error("fromStringList badly formed TCON data " + text.toStdString());
}

} // namespace

void fromStringList(const textList& list, genreList& value)
{
    // If a later string throws, entries from earlier ones remain in value.
    value.clear();
    for (const auto& text : list)
        parseGenreString(text, value);
}

uniString::utf8 toText(const genreList& value)
{
    // The first reference wins even when text comes before it; a list of plain text alone gives an
    // empty string.
    for (const auto& entry : value)
        if (!entry.reference.empty())
            return entry.reference;
    return uniString::utf8();
}

uniString::utf8 toXML(const uniString::utf8& tag, const genreList& value)
{
    uniString::utf8 out;
    for (const auto& entry : value) {
        appendOpen(out, tag);
        appendAttribute(out, "v1", entry.reference);
        out.push_back('>');
        out += uniString::utf8(answerEscape(entry.text.toStdString()));
        appendClose(out, tag);
    }
    return out;
}

} // namespace ID3V2
