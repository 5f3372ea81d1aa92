#pragma once
// A streaming server's response header as the relay reads it: the status, the redirect target and
// the stream's layout. Every failure is a std::runtime_error whose text ends the attempt.

#include <cstdint>
#include <map>
#include <string>

// The reader a stream needs and what it needs to know.
struct relayStreamLayout {
    enum class form { icy, framed };
    form kind = form::icy;
    std::string subtype; // "mpeg", "aacp", ...: names the decoder
    int32_t bitrate = 0; // as the server announced it, 0 when it did not
    int32_t metaint = 0; // icy: audio bytes between title blocks, 0 without title blocks
    int32_t maxMessage = 0; // framed: the largest payload announced, at most 65535
    bool chunked = false;   // the body comes in chunked transfer coding
};

class relayResponse {
public:
    static constexpr int32_t kLargestMetaint = 1048576;
    static constexpr int32_t kLargestMessage = 65535;

    // header: the text received up to and including the first CR LF CR LF. A first word that does
    // not begin with 'H' or 'I', or no status digit after it, or a status other than 2xx and 3xx,
    // throws the whole header.
    explicit relayResponse(const std::string& header);

    bool isRedirect() const { return m_redirect; }
    // the Location value, trimmed; "Redirect without Location" when the header has none
    std::string location() const;
    // by lower-case name, the value lower-cased and trimmed; empty when absent
    std::string field(const std::string& name) const;
    // "Unknown protocol " + the content type; "Bad icy-metaint " + the value outside 0 to 1 MiB
    relayStreamLayout layout() const;

private:
    std::string m_header;
    bool m_redirect = false;
    std::map<std::string, std::string> m_fields;
};

// a whole decimal number within [smallest, largest]: an optional '-' and digits only
bool parseHeaderNumber(const std::string& text, int64_t smallest, int64_t largest, int64_t& value);
