#include "inputs/relay/relayRequest.h"

#include <cctype>
#include <stdexcept>

#include "base/util/numberText.h"
#include "base/util/textHelpers.h"

namespace {

bool holdsControlByte(const std::string& text)
{
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below
        // 0x20 without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

relayRequest::relayRequest(const std::string& url, int32_t priority) : m_url(url), m_priority(priority)
{
    // This looks at the url before trimming, so a line break at its end is refused too, not
    // stripped.
    if (holdsControlByte(url))
        throw std::runtime_error("Url holds a control character");
    std::string rest = stripWhitespace(url);
    if (rest.empty())
        throw std::runtime_error("Url is empty");
    if (toLowerCopy(rest.substr(0, 7)) == "http://")
        rest.erase(0, 7);

    std::size_t at = rest.find_first_of(":/?");
    if (at == std::string::npos)
        at = rest.size();
    m_host = rest.substr(0, at);

    // ':' may repeat before the digits
    while (at < rest.size() && rest[at] == ':')
        ++at;
    const std::size_t digits = at;
    int64_t port = 0;
    while (at < rest.size() && isDigit(rest[at])) {
        // Once above 65535 the value stops growing, so a long run of digits cannot overflow; the
        // remaining ones are only stepped over.
        if (port <= 65535)
            port = port * 10 + (rest[at] - '0');
        ++at;
    }
    // a cut-down port would reach another server
    if (port > 65535)
        throw std::runtime_error("Url holds a port above 65535");
    // A colon without digits keeps the default port.
    if (at > digits)
        m_port = static_cast<int32_t>(port);
    m_path = rest.substr(at);
    if (m_path.empty())
        m_path = "/";
}

std::string relayRequest::text() const
{
    return "http://" + m_host + ":" + toString(m_port) + m_path + " (" + toString(m_priority) + ")";
}

// The url as given counts too, so two spellings of the same address are different requests.
bool relayRequest::operator==(const relayRequest& other) const
{
    return m_url == other.m_url && m_host == other.m_host && m_port == other.m_port && m_path == other.m_path &&
           m_priority == other.m_priority;
}
