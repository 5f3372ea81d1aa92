/*
 * Compiles a file-name pattern into a list of elements and matches a name against it backwards,
 * from the last code point to the first. setPattern must come before parse, which walks the
 * elements in reverse, gives each a stretch of the name and lets them write their captures into
 * the token map. The stretches must join without gaps and cover the whole name. The public methods
 * reach the compiled pattern and the tokens through one checked accessor.
 */
#include "metadata/filename/filenameMetadata.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/core/frameIds.h"
#include "metadata/filename/parseStates.h"

namespace {

using impl = filenameMetadata::impl;

// Null means the letter is unknown; compile turns that into an error.
std::unique_ptr<impl::parseState> symbolFor(unsigned int code)
{
    switch (code) {
    case 'A': return std::make_unique<impl::parseState_stringSymbol>(uniString::utf8(ID3V2::TALB()));
    case 'G': return std::make_unique<impl::parseState_stringSymbol>(uniString::utf8(ID3V2::TCON()));
    case 'N': return std::make_unique<impl::parseState_stringSymbol>(uniString::utf8(ID3V2::TIT2()));
    case 'R': return std::make_unique<impl::parseState_stringSymbol>(uniString::utf8(ID3V2::TPE1()));
    case 'Y': return std::make_unique<impl::parseState_year>();
    case '#': return std::make_unique<impl::parseState_digits>();
    default: return nullptr;
    }
}

std::string unknownSymbolText(unsigned int code)
{
    // Codes outside '0' to 'z' are shown as decimal numbers, so "%!" is reported as "%33".
    if (code >= '0' && code <= 'z')
        return "Unknown symbol %" + std::string(1, static_cast<char>(code));
    return "Unknown symbol %" + std::to_string(code);
}

bool isNotFound(const impl::range& m, std::size_t n)
{
    return m.start == n && m.end == n;
}

} // namespace

// --- compilation ---

void filenameMetadata::impl::compile(const uniString::utf8& pattern)
{
    // The old elements go first, so a pattern that throws does not bring the previous one back.
    // The tokens of the last parse stay.
    m_states.clear();
    m_pattern.clear();
    uniString::decodeUtf8String(m_pattern, pattern, false);

    uniString::utf32 literal;
    std::unique_ptr<parseState_optional> open;
    // New elements go into the open bracketed part if there is one, otherwise into the top list.
    // Pending literal text has to be flushed before that target changes or another element is
    // added, or it would end up in the wrong place.
    auto current = [&]() -> stateList& { return open ? open->children() : m_states; };
    auto flush = [&] {
        if (!literal.empty()) {
            current().push_back(std::make_unique<parseState_fixed>(literal));
            literal.clear();
        }
    };

    for (std::size_t i = 0; i < m_pattern.size(); ++i) {
        const unsigned int c = m_pattern[i];
        if (c == ']') {
            flush();
            if (!open)
                throw std::runtime_error("Unmatched ']' in pattern");
            // The move leaves open null, which sends later elements to the top list again.
            m_states.push_back(std::move(open));
        } else if (c == '[') {
            flush();
            if (open)
                throw std::runtime_error("Optional sequences cannot be nested in pattern");
            open = std::make_unique<parseState_optional>();
        } else if (c == '%') {
            if (++i == m_pattern.size())
                throw std::runtime_error("Bad pattern. Trailing %");
            const unsigned int symbol = m_pattern[i];
            if (symbol == '%') {
                // Joins the literal being collected without a flush, so "100%% live" becomes one
                // element.
                literal.push_back('%');
                continue;
            }
            std::unique_ptr<parseState> state = symbolFor(symbol);
            if (!state)
                throw std::runtime_error(unknownSymbolText(symbol));
            flush();
            current().push_back(std::move(state));
        } else if (c == '*') {
            flush();
            // The wildcard is a text symbol without a frame id, which makes it match but store
            // nothing.
            current().push_back(std::make_unique<parseState_stringSymbol>(uniString::utf8()));
        } else {
            literal.push_back(c);
        }
    }
    if (open)
        throw std::runtime_error("Unterminated optional sequence in pattern");
    flush();
}

// --- matching, from the end of the name towards its start ---

void filenameMetadata::impl::match(const uniString::utf8& name)
{
    m_name.clear();
    uniString::decodeUtf8String(m_name, name, false);
    // Index 0 is the last code point of the name, so positions grow towards its start.
    const uniString::utf32 reversed(m_name.rbegin(), m_name.rend());
    const std::size_t n = reversed.size();

    std::vector<parseState*> elements;
    for (auto it = m_states.rbegin(); it != m_states.rend(); ++it)
        elements.push_back(it->get());

    // the descriptions from the pattern's first element up to element i
    auto describeUpTo = [&](std::size_t i) {
        std::string text;
        for (std::size_t k = elements.size(); k > i; --k)
            text += elements[k - 1]->describe().toStdString();
        return text;
    };
    // the part of the name not matched yet
    auto unmatched = [&](std::size_t pos) {
        // Matching eats the name from its end, so what remains is its first n - pos code points.
        const uniString::utf32 rest(m_name.begin(), m_name.begin() + static_cast<std::ptrdiff_t>(n - pos));
        return uniString::utf32ToUtf8(rest, false).toStdString();
    };

    std::size_t pos = 0;
    std::size_t i = 0;
    while (i < elements.size()) {
        if (pos >= n)
            throw std::runtime_error("Premature end of data (" + describeUpTo(i) + ")");
        parseState* element = elements[i];
        // For "%R - %N" and "Ann - Sky", the title first claims [0, 9) and is cut to [0, 3) where
        // " - " begins. The literal then takes [3, 6) and the artist [6, 9).
        range m = element->locate(reversed, pos, n);
        if (isNotFound(m, n)) {
            if (element->isOptional()) {
                ++i;
                continue;
            }
            throw std::runtime_error("Parse error, symbol not found (" + describeUpTo(i) + ") (" + unmatched(pos) + ")");
        }
        // Elements must touch: one found further ahead would leave text that nothing accounts for.
        if (m.start != pos)
            throw std::runtime_error("Parse error, data skipped to find symbol (" + describeUpTo(i) + ") (" +
                                     unmatched(pos) + ")");
        std::size_t j = i + 1;
        // Such an element may have claimed the whole rest of the name, so it is cut back to where
        // a following element begins. Optional parts that are absent are passed over in that
        // search; a required one that is absent ends it.
        if (!element->isSearchable()) {
            for (; j < elements.size(); ++j) {
                range bound = elements[j]->locate(reversed, pos, n);
                // The next element is open-ended too and would begin right here, leaving nothing
                // for this one. Looking from one further on gives this element at least one code
                // point.
                if (bound.start == pos && !isNotFound(bound, n) && !elements[j]->isSearchable())
                    bound = elements[j]->locate(reversed, pos + 1, n);
                const bool found = !isNotFound(bound, n);
                if (found && bound.start < m.end) {
                    m.end = bound.start;
                    break;
                }
                if (found || !elements[j]->isOptional())
                    break;
            }
        }
        element->captureRange(reversed, m);
        pos = m.end;
        // Continues with the element that set the limit, past optional parts already found absent.
        // Visiting those again at the end of the name would throw for premature end.
        i = j;
    }
    if (pos != n)
        throw std::runtime_error("Data extends beyond pattern (" + unmatched(pos) + ")");

    // Cleared only after a full match, so a failed parse keeps the earlier tokens. Tokens are
    // written in pattern order: if a symbol occurs twice, the later non-empty one wins.
    m_tokens.clear();
    for (const auto& state : m_states)
        state->emitTokens(m_tokens);
}

// --- the public face ---

filenameMetadata::filenameMetadata() : m_impl(std::make_unique<impl>()) {}

// Defined here because destroying the unique_ptr needs the complete impl type.
filenameMetadata::~filenameMetadata() = default;

filenameMetadata::impl& filenameMetadata::checkedImpl(const char* operation) const
{
    if (!m_impl)
        throw std::logic_error(std::string(operation) + " internal impl object is null");
    return *m_impl;
}

void filenameMetadata::setPattern(const uniString::utf8& pattern)
{
    checkedImpl("setPattern").compile(pattern);
}

void filenameMetadata::parse(const uniString::utf8& name)
{
    checkedImpl("parse").match(name);
}

// The reference stays valid as long as the object, but the next successful parse replaces the
// contents.
const filenameMetadata::tokenMap& filenameMetadata::getTokens() const
{
    return checkedImpl("getTokens").m_tokens;
}

std::size_t filenameMetadata::countTokens() const
{
    return checkedImpl("countTokens").m_tokens.size();
}

uniString::utf8& filenameMetadata::operator[](const uniString::utf8& frameId)
{
    return checkedImpl("operator[]").m_tokens[frameId];
}

void filenameMetadata::deleteToken(const uniString::utf8& frameId)
{
    checkedImpl("deleteToken").m_tokens.erase(frameId);
}
