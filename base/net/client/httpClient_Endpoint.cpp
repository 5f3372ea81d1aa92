#include "base/net/client/httpClient_Endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

httpClient_Endpoint::httpClient_Endpoint(const std::string& hostName, int portNumber)
    : name(hostName), port(portNumber) {
    if (name.find('.') != std::string::npos && !name.empty() && name[0] >= '0' && name[0] <= '9') {
        address = name;
        return;
    }
    std::vector<char> scratch(1024);
    hostent entry;
    hostent* found = nullptr;
    int lookupError = 0;
    int result = 0;
    while ((result = gethostbyname_r(name.c_str(), &entry, scratch.data(), scratch.size(), &found, &lookupError)) ==
           ERANGE) {
        scratch.resize(scratch.size() * 2);
    }
    if (result != 0 || !found || found->h_addrtype != AF_INET || !found->h_addr_list || !found->h_addr_list[0]) {
        throw std::runtime_error("Could not resolve address for " + name);
    }
    in_addr first;
    first.s_addr = *reinterpret_cast<const in_addr_t*>(found->h_addr_list[0]);
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &first, text, sizeof(text));
    address = text;
}
