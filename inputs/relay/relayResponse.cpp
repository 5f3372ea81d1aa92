/*
 * Turns the response header of a streaming server into a redirect target or a stream layout. The
 * constructor checks the status and fills a map of lower-cased fields, from which layout picks the
 * framed or the icy form by the content type. The header is also kept as received, because
 * location needs its letter case.
 */
#include "inputs/relay/relayResponse.h"

#include <stdexcept>

#include "base/util/textHelpers.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Walks over the first word and the blanks after it and returns the digit that follows, or 0 when
// the line has another shape. Both "ICY 200 OK" and "HTTP/1.0 200 OK" give '2'.
char statusDigit(const std::string& header)
{
    std::size_t at = 0;
    while (at < header.size() && isBlank(header[at]))
        ++at;
    if (at >= header.size() || (header[at] != 'H' && header[at] != 'I'))
        return 0;
    while (at < header.size() && !isBlank(header[at]) && header[at] != '\r' && header[at] != '\n')
        ++at;
    // The word must be followed by a blank on the same line, so a digit on a later line is not
    // taken for the status.
    if (at >= header.size() || !isBlank(header[at]))
        return 0;
    while (at < header.size() && isBlank(header[at]))
        ++at;
    if (at >= header.size() || header[at] < '0' || header[at] > '9')
        return 0;
    return header[at];
}

// a value that is absent, or not a number within the range, reads as 0
int32_t numberOr0(const std::string& text, int64_t largest)
{
    int64_t value = 0;
    if (!parseHeaderNumber(text, 0, largest, value))
        return 0;
    return static_cast<int32_t>(value);
}

} // namespace

// Value may be written even when the range test fails, so it counts only after a true result.
bool parseHeaderNumber(const std::string& text, int64_t smallest, int64_t largest, int64_t& value)
{
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        at = 1;
    // Refuses an empty text and a lone minus sign.
    if (at >= text.size())
        return false;
    int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        // The limit of 2^40 is checked after each digit, so the next multiplication by 10 stays
        // far inside 64 bits.
        magnitude = magnitude * 10 + (text[at] - '0');
        // well past any range asked for: no overflow
        if (magnitude > (int64_t(1) << 40))
            return false;
    }
    value = negative ? -magnitude : magnitude;
    return value >= smallest && value <= largest;
}

relayResponse::relayResponse(const std::string& header) : m_header(header)
{
    const char digit = statusDigit(header);
    if (digit != '2' && digit != '3')
        throw std::runtime_error(header);
    m_redirect = digit == '3';

    // fields from the line after the status line; a repeated name keeps its last value
    const std::size_t statusEnd = header.find("\r\n");
    // A header without a line end has no fields, and the map stays empty.
    const std::size_t fieldsStart = statusEnd == std::string::npos ? header.size() : statusEnd + 2;
    const std::string rest = toLowerCopy(header.substr(fieldsStart));
    std::size_t at = 0;
    for (;;) {
        const std::size_t colon = rest.find(':', at);
        if (colon == std::string::npos)
            break;
        const std::size_t end = rest.find("\r\n", colon);
        if (end == std::string::npos)
            break;
        m_fields[stripWhitespace(rest.substr(at, colon - at))] =
            stripWhitespace(rest.substr(colon + 1, end - colon - 1));
        at = end + 2;
    }
}

std::string relayResponse::location() const
{
    // servers write the name in either case
    const std::string lowered = toLowerCopy(m_header);
    const std::size_t name = lowered.find("location:");
    if (name == std::string::npos)
        throw std::runtime_error("Redirect without Location");
    // The position found in the lowered copy is used on the original, which keeps the case of the
    // path; 9 is the length of "location:".
    const std::size_t start = name + 9;
    const std::size_t end = m_header.find("\r\n", start);
    return stripWhitespace(m_header.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// Names are stored in lower case and compared exactly, so the caller must ask in lower case.
std::string relayResponse::field(const std::string& name) const
{
    const auto found = m_fields.find(name);
    return found == m_fields.end() ? std::string() : found->second;
}

relayStreamLayout relayResponse::layout() const
{
    relayStreamLayout layout;
    // an HTTP/1.1 origin may send its stream in chunks, whose size lines are no audio
    layout.chunked = field("transfer-encoding").find("chunked") != std::string::npos;
    const std::string type = field("content-type");
    const std::size_t framed = type.find("misc/zintaro(");
    if (framed != std::string::npos) {
        layout.kind = relayStreamLayout::form::framed;
        const std::string average = field("zintaro-avg-bitrate");
        // Presence decides, not content: an average that is there but unreadable gives 0 and does
        // not fall back to the other field.
        layout.bitrate = numberOr0(m_fields.count("zintaro-avg-bitrate") ? average : field("zintaro-bitrate"),
                                   INT32_MAX);
        int64_t largest = 0;
        // A larger announcement is cut to the limit, 100000 becoming 65535; an absent or
        // unreadable one leaves 0.
        if (parseHeaderNumber(field("zintaro-max-msg"), 0, int64_t(1) << 40, largest))
            layout.maxMessage = static_cast<int32_t>(largest > kLargestMessage ? kLargestMessage : largest);
        const std::size_t open = type.find('(');
        const std::size_t close = type.find(')');
        // The decoder's name sits inside the brackets: misc/zintaro(audio/mpeg) gives audio/mpeg
        // and then mpeg. Without a closing bracket the rest of the type is taken.
        std::string inner = close == std::string::npos || close < open ? type.substr(open + 1)
                                                                        : type.substr(open + 1, close - open - 1);
        const std::size_t slash = inner.find('/');
        layout.subtype = slash == std::string::npos ? inner : inner.substr(slash + 1);
        return layout;
    }
    const std::size_t slash = type.find('/');
    // An absent content type reads as empty and ends here as well.
    if (slash == std::string::npos)
        throw std::runtime_error("Unknown protocol " + type);
    layout.subtype = type.substr(slash + 1);
    layout.bitrate = numberOr0(field("icy-br"), INT32_MAX);
    const std::string metaint = field("icy-metaint");
    if (!metaint.empty()) {
        int64_t value = 0;
        // Unlike a bad bitrate, a bad interval ends the attempt: with a wrong one, title blocks
        // would be taken for audio. An absent field means a stream without them.
        if (!parseHeaderNumber(metaint, 0, kLargestMetaint, value))
            throw std::runtime_error("Bad icy-metaint " + metaint);
        layout.metaint = static_cast<int32_t>(value);
    }
    return layout;
}
