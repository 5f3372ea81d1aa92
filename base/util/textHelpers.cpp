/*
 * Writes case folding, splitting, trimming and caseless search once as templates, so that
 * std::string and uniString::utf8 follow the same ASCII rules. The public functions are mostly
 * thin wrappers; some name uniString::utf8::base as the template argument, so the work runs on the
 * base type and the result is converted back. No state is kept between calls.
 */
#include "base/util/textHelpers.h"

#include <cstring>

namespace {

// Works on a copy. Bytes of 0x80 and above fail isAlpha and stay as they are, so multi-byte UTF-8
// sequences survive.
template <typename Text>
Text lowered(const Text& text) {
    Text result(text);
    for (auto& b : result)
        if (isAlpha(static_cast<char>(b)))
            b = static_cast<typename Text::value_type>(toLowerChar(static_cast<char>(b)));
    return result;
}

// Walks from delimiter to delimiter. With ',' the text "a,,b" gives "a" from 0 to 1, nothing from
// 2 to 2, and "b" from 3 to 4.
template <typename Text>
std::vector<Text> split(const Text& text, char delimiter) {
    const auto d = static_cast<typename Text::value_type>(delimiter);
    std::vector<Text> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(d, start);
        // Without a further delimiter the rest is the last piece, and start becomes size + 1,
        // which ends the loop.
        if (end == Text::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Both ends move only while begin < end, so a text of nothing but matching bytes comes out empty.
// The predicate sees values from 0 to 255, never a negative one.
template <typename Text>
Text trimmed(const Text& text, bytePredicate predicate, bool front, bool back) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    if (front)
        while (begin < end && predicate(static_cast<unsigned char>(text[begin])))
            ++begin;
    if (back)
        while (end > begin && predicate(static_cast<unsigned char>(text[end - 1])))
            --end;
    return text.substr(begin, end - begin);
}

// Tries one position after another and compares lowered bytes. An empty what is found at start,
// provided start is not past the end.
template <typename Text>
std::size_t caseInsensitiveFind(const Text& text, const Text& what, std::size_t start) {
    // The first test keeps the subtraction from wrapping. Once both have passed, last is at least
    // start.
    if (start > text.size() || what.size() > text.size() - start)
        return Text::npos;
    const std::size_t last = text.size() - what.size();
    for (std::size_t at = start; at <= last; ++at) {
        std::size_t k = 0;
        while (k < what.size() &&
               toLowerChar(static_cast<char>(text[at + k])) == toLowerChar(static_cast<char>(what[k])))
            ++k;
        if (k == what.size())
            return at;
    }
    return Text::npos;
}

} // namespace

// A text holding a NUL byte never matches, because strlen stops at the first one. memcmp is
// skipped for length 0, where the pointer may be null.
bool stringEquals(const uniString::utf8& text, const char* zeroTerminated) {
    const std::size_t length = zeroTerminated ? std::strlen(zeroTerminated) : 0;
    return text.size() == length && (length == 0 || std::memcmp(text.data(), zeroTerminated, length) == 0);
}

bool stringEquals(const std::string& text, const char* zeroTerminated) {
    const std::size_t length = zeroTerminated ? std::strlen(zeroTerminated) : 0;
    return text.size() == length && (length == 0 || std::memcmp(text.data(), zeroTerminated, length) == 0);
}

bool isAlpha(char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

bool isAlpha(char c, const std::locale& loc) { return std::isalpha(c, loc); }

// The step through unsigned char keeps bytes of 0x80 and above from arriving as negative numbers.
bool isSpace(char c) { return isSpace(static_cast<int>(static_cast<unsigned char>(c))); }

bool isSpace(char c, const std::locale& loc) { return std::isspace(c, loc); }

bool isSpace(int byteValue) {
    // The range covers codes 9 to 13: tab, line feed, vertical tab, form feed and carriage return.
    return byteValue == ' ' || (byteValue >= '\t' && byteValue <= '\r');
}

char toLowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char toLowerChar(char c, const std::locale& loc) { return std::tolower(c, loc); }

std::string toLower(const std::string& text) { return lowered(text); }
uniString::utf8 toLower(const uniString::utf8& text) { return lowered(text); }
uniString::utf8 toLowerCopy(const uniString::utf8& text) { return lowered(text); }
std::string toLowerCopy(const std::string& text) { return lowered(text); }

std::vector<std::string> tokenize(const std::string& text, char delimiter) {
    return split(text, delimiter);
}

std::vector<uniString::utf8> splitAtChar(const uniString::utf8& text, char delimiter) {
    std::vector<uniString::utf8> pieces;
    for (auto& piece : split<uniString::utf8::base>(text, delimiter))
        pieces.emplace_back(std::move(piece));
    return pieces;
}

std::string trimString(const std::string& text, bytePredicate predicate, bool front, bool back) {
    return trimmed(text, predicate, front, back);
}

uniString::utf8 trimString(const uniString::utf8& text, bytePredicate predicate, bool front, bool back) {
    return trimmed<uniString::utf8::base>(text, predicate, front, back);
}

// isSpace is overloaded; the bytePredicate parameter picks the form that takes an int.
std::string stripWhitespace(const std::string& text) { return trimString(text, isSpace, true, true); }

uniString::utf8 stripWhitespace(const uniString::utf8& text) { return trimString(text, isSpace, true, true); }

std::string lineEnd() { return "\n"; }

uniString::utf8 textAfterLast(const uniString::utf8& text, const uniString::utf8& set) {
    const std::size_t at = text.find_last_of(set);
    if (at == uniString::utf8::npos)
        return text;
    return text.substr(at + 1);
}

// With "::" the text "a::b::c" matches last at 4, so the result starts at 6 and is "c". An empty
// separator is treated as one that does not occur.
uniString::utf8 textAfterLastExact(const uniString::utf8& text, const uniString::utf8& separator) {
    const std::size_t at = text.rfind(separator);
    if (at == uniString::utf8::npos || separator.empty())
        return uniString::utf8();
    return text.substr(at + separator.size());
}

std::size_t ciFind(const std::string& text, const std::string& what, std::size_t start) {
    return caseInsensitiveFind(text, what, start);
}

std::size_t ciFind(const uniString::utf8& text, const uniString::utf8& what, std::size_t start) {
    return caseInsensitiveFind<uniString::utf8::base>(text, what, start);
}
