#include "base/net/client/httpClient_getUrl.h"

#include <cstdlib>
#include <stdexcept>

#include "base/net/client/httpClient_Request.h"
#include "base/text/url/urlEncoding.h"

void httpClient_getUrl(const std::string& url, int& statusCode, std::string& body) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) throw std::runtime_error("Not an http url");
    std::string rest = url.substr(scheme.size());
    if (rest.find('/') == std::string::npos) rest += "/";
    const std::size_t slash = rest.find('/');
    const std::string hostPart = rest.substr(0, slash);
    std::string path = rest.substr(slash);
    std::string query;
    const std::size_t mark = path.find('?');
    if (mark != std::string::npos) {
        query = path.substr(mark + 1);
        path.erase(mark);
    }
    std::string host = hostPart;
    int port = 80;
    const std::size_t colon = hostPart.find(':');
    if (colon != std::string::npos) {
        port = std::atoi(hostPart.c_str() + colon + 1);
        host = hostPart.substr(0, colon);
    }
    if (host.empty()) throw std::runtime_error("Address is blank");
    // the URL text is already encoded; decoded here, the request line encodes it once again
    refPtr<httpClient_Request> request(new httpClient_Request(host, port, urlDecodeLenient(path).toStdString()));
    if (!query.empty()) {
        // a '+' in a query stands for a blank; kept as '+' it would go out as an escaped plus sign
        for (char& c : query) {
            if (c == '+') c = ' ';
        }
        parseQueryString(query, request->url.query);
    }
    request->execute(statusCode, body);
}
