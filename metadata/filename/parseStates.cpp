/*
 * Implements the pattern elements, each of which finds its stretch in the reversed name, may
 * capture it and later writes it out as a token. locate reports the range, captureRange stores the
 * text in normal order, and emitTokens fills the map once the whole name has matched. Optional
 * parts hold child elements and run a small match of their own, capturing while they locate.
 * Ranges are half open and count from the end of the name.
 */
#include "metadata/filename/parseStates.h"

#include <vector>

#include "metadata/core/frameIds.h"

using impl = filenameMetadata::impl;

namespace {

// Built from the full length, not from the end limit of a search, so callers must compare with
// reversed.size() even when they searched a shorter range.
impl::range notFound(const uniString::utf32& reversed)
{
    return {reversed.size(), reversed.size()};
}

bool isDigitCode(unsigned int c)
{
    return c >= '0' && c <= '9';
}

// the space class of the classic locale; nothing above 127 counts
bool isSpaceCode(unsigned int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// the range back in the name's order
uniString::utf32 unreversed(const uniString::utf32& reversed, impl::range match)
{
    uniString::utf32 text;
    for (std::size_t i = match.end; i > match.start; --i)
        text.push_back(reversed[i - 1]);
    return text;
}

uniString::utf32 trimmed(const uniString::utf32& text)
{
    // Text made only of blanks comes out empty, and the symbol then emits no token.
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isSpaceCode(text[first]))
        ++first;
    while (last > first && isSpaceCode(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

} // namespace

// --- the base: matches the whole range and stores nothing ---

impl::range impl::parseState::locate(const uniString::utf32&, std::size_t from, std::size_t end)
{
    // Claims everything that is left; the caller cuts it back to where the next element begins.
    return {from, end};
}

void impl::parseState::captureRange(const uniString::utf32&, range) {}
void impl::parseState::emitTokens(tokenMap&) const {}
void impl::parseState::clearCapture() {}
bool impl::parseState::isOptional() const { return false; }
// False tells the callers that the located range may have to be shortened.
bool impl::parseState::isSearchable() const { return false; }

// --- literal text: its nearest occurrence ---

impl::range impl::parseState_fixed::locate(const uniString::utf32& reversed, std::size_t from, std::size_t end)
{
    const std::size_t length = m_text.size();
    // The lowest position wins, which is the occurrence nearest the end of the name. The text is
    // kept in normal order and so compared from its back: ".mp3" matches "3pm." in the reversed
    // name.
    for (std::size_t s = from; s + length <= end; ++s) {
        bool same = true;
        for (std::size_t k = 0; k < length && same; ++k)
            same = reversed[s + k] == m_text[length - 1 - k];
        if (same)
            return {s, s + length};
    }
    return notFound(reversed);
}

uniString::utf8 impl::parseState_fixed::describe() const
{
    return uniString::utf32ToUtf8(m_text, false);
}

// --- symbols and the wildcard ---

void impl::parseState_stringSymbol::captureRange(const uniString::utf32& reversed, range match)
{
    if (!m_frameId.empty())
        m_captured = trimmed(unreversed(reversed, match));
}

void impl::parseState_stringSymbol::emitTokens(tokenMap& tokens) const
{
    // Nothing is written for an empty capture, so the frame stays absent instead of getting an
    // empty text.
    if (!m_frameId.empty() && !m_captured.empty())
        tokens[m_frameId] = uniString::utf32ToUtf8(m_captured, false);
}

uniString::utf8 impl::parseState_stringSymbol::describe() const
{
    // Error messages therefore show the frame id, not the letter used in the pattern.
    return m_frameId.empty() ? uniString::utf8("*") : "%" + m_frameId;
}

// --- a run of digits, matched and not stored ---

impl::range impl::parseState_digits::locate(const uniString::utf32& reversed, std::size_t from, std::size_t end)
{
    // The run may start beyond from; whether such a gap is acceptable is left to the caller.
    std::size_t s = from;
    while (s < end && !isDigitCode(reversed[s]))
        ++s;
    if (s == end)
        return notFound(reversed);
    std::size_t e = s;
    while (e < end && isDigitCode(reversed[e]))
        ++e;
    return {s, e};
}

uniString::utf8 impl::parseState_digits::describe() const
{
    return uniString::utf8("%#");
}

// --- four consecutive digits ---

impl::range impl::parseState_year::locate(const uniString::utf32& reversed, std::size_t from, std::size_t end)
{
    std::size_t run = 0;
    for (std::size_t i = from; i < end; ++i) {
        run = isDigitCode(reversed[i]) ? run + 1 : 0;
        // Stops at the fourth digit even if more follow: "12005" is read from its end and gives
        // [0, 4), which is "2005".
        if (run == 4)
            return {i - 3, i + 1};
    }
    return notFound(reversed);
}

void impl::parseState_year::captureRange(const uniString::utf32& reversed, range match)
{
    m_captured = unreversed(reversed, match);
}

void impl::parseState_year::emitTokens(tokenMap& tokens) const
{
    if (!m_captured.empty())
        tokens[uniString::utf8(ID3V2::TYER())] = uniString::utf32ToUtf8(m_captured, false);
}

uniString::utf8 impl::parseState_year::describe() const
{
    return uniString::utf8("%YEAR");
}

// --- an optional part: its last element may be found ahead, the others follow on ---

impl::range impl::parseState_optional::locate(const uniString::utf32& reversed, std::size_t from, std::size_t end)
{
    // locate captures as it goes, so values from an earlier attempt or name must be dropped first.
    clearCapture();
    if (m_states.empty())
        return notFound(reversed);
    const std::vector<parseState*> children = [this] {
        std::vector<parseState*> list;
        for (auto it = m_states.rbegin(); it != m_states.rend(); ++it)
            list.push_back(it->get());
        return list;
    }();

    std::size_t start = from;
    std::size_t p = from;
    std::size_t k = 0;
    std::size_t totalStart = from;
    bool first = true;
    for (;;) {
        // Tested before the end check, so a part that uses up the range exactly still matches.
        if (k == children.size())
            return {totalStart, p};
        if (p == end) {
            clearCapture();
            return notFound(reversed);
        }
        range m = children[k]->locate(reversed, p, end);
        if (m.start == reversed.size() && m.end == reversed.size()) {
            clearCapture();
            return notFound(reversed);
        }
        if (first) {
            // Only the first child tried, the last in the pattern, may lie ahead of from; the part
            // then begins there.
            totalStart = m.start;
        } else if (m.start != p) {
            clearCapture();
            // A gap between children restarts the search one position later. For "[(%Y)]" in "A
            // (2001) (live)", the ")" at 0 is followed by "evil", not digits. The next try finds
            // ")" at 7 and the year at 8, which gives [7, 13).
            ++start;
            p = start;
            k = 0;
            first = true;
            continue;
        }
        if (!children[k]->isSearchable() && m.end - m.start != 1 && k + 1 < children.size()) {
            // A bound that is not found starts at the full length, so it never shortens the match.
            const range bound = children[k + 1]->locate(reversed, p, end);
            // for digits found further ahead the bound may lie before them: they are then
            // captured as nothing and matching goes on from the bound
            if (bound.start < m.end)
                m.end = bound.start;
        }
        children[k]->captureRange(reversed, m);
        p = m.end;
        ++k;
        first = false;
    }
}

void impl::parseState_optional::captureRange(const uniString::utf32& reversed, range match)
{
    // Runs the match again inside the final range, because the caller may have shortened it since.
    // If the children no longer fit, locate clears them and the part stores nothing.
    locate(reversed, match.start, match.end);
}

void impl::parseState_optional::emitTokens(tokenMap& tokens) const
{
    // Also called for parts that were absent from the name; locate has cleared their captures.
    for (const auto& child : m_states)
        child->emitTokens(tokens);
}

uniString::utf8 impl::parseState_optional::describe() const
{
    uniString::utf8 text("[");
    for (const auto& child : m_states)
        text += child->describe();
    text.push_back(']');
    return text;
}

void impl::parseState_optional::clearCapture()
{
    for (const auto& child : m_states)
        child->clearCapture();
}

bool impl::parseState_optional::isSearchable() const
{
    // One open-ended child makes the whole part open-ended, so the caller has to look for its
    // limit.
    for (const auto& child : m_states)
        if (!child->isSearchable())
            return false;
    return true;
}
