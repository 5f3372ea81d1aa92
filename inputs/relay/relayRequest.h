#pragma once
// One relay request: the url as given, the server and path parsed from it, and its priority.

#include <cstdint>
#include <string>

class relayRequest {
public:
    // "Url is empty" for a url of blanks only; "Url holds a control character" for a byte below 0x20
    // or 0x7F (host and path go into the request unescaped, where CR LF would add header lines);
    // "Url holds a port above 65535".
    // An "http://" prefix in any letter case is dropped; port 8000 and path "/" when none is given.
    relayRequest(const std::string& url, int32_t priority);

    const std::string& url() const { return m_url; }
    const std::string& host() const { return m_host; }
    int32_t port() const { return m_port; }
    const std::string& path() const { return m_path; }
    int32_t priority() const { return m_priority; }

    // "http://host:port/path (priority)": how every message names the request
    std::string text() const;

    bool operator==(const relayRequest& other) const;
    bool operator!=(const relayRequest& other) const { return !(*this == other); }

private:
    std::string m_url;
    std::string m_host;
    int32_t m_port = 8000;
    std::string m_path;
    int32_t m_priority;
};
