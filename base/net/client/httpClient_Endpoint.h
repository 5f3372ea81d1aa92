#pragma once
// Where an HTTP client connection goes: the host as given, its IPv4 address and the port.

#include <cstdint>
#include <string>

struct httpClient_Endpoint {
    std::string name;
    std::string address;
    std::int32_t port = 0;

    // a name that starts with a digit and holds a dot is taken as the address without a look-up;
    // throws "Could not resolve address for " + name
    httpClient_Endpoint(const std::string& hostName, int portNumber);
};
