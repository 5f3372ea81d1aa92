#pragma once
// One record for the caller of a request: a progress text, an error text or the response.

#include <cstdint>
#include <map>
#include <string>

#include "base/net/fsm/refCountBaseMT.h"

class httpClient_RequestResponseEntry : public refCountBaseMT {
public:
    enum : std::uint32_t { progressKind = 0, errorKind = 1, responseKind = 2 };

    std::uint32_t kind = progressKind;
    std::string text; // reason phrase, or the progress or error text
    std::string httpVersion;
    std::int32_t statusCode = 0;
    std::map<std::string, std::string> headers; // headers and trailers, stripped
    std::string body;
};
