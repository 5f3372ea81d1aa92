/*
 * Settles the address during construction, so a finished endpoint has a non-empty one.
 */
#include "base/net/client/httpClient_Endpoint.h"

#include <stdexcept>

#include "base/net/sockets/serverConnect.h"

httpClient_Endpoint::httpClient_Endpoint(const std::string& hostName, int portNumber)
    : name(hostName), port(portNumber) {
    if (name.find('.') != std::string::npos && !name.empty() && name[0] >= '0' && name[0] <= '9') {
        address = name;
        return;
    }
    address = serverConnect::resolveIPv4(name);
    if (address.empty()) {
        throw std::runtime_error("Could not resolve address for " + name);
    }
}
