#pragma once
// A server's reply frame: its type and its text cut into fields. The text is the payload up to its
// first zero byte; it is cut at every ':' and every piece is a field, an empty last one included,
// so "ACK" is one field, "ACK:" two, and an empty text none. There is no escaping.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct zintReply {
    uint16_t type = 0;
    std::vector<std::string> fields;

    // Throws std::runtime_error "Zintaro response message is too short", "... is shorter than header
    // indicates", "... is not null terminated" or "Zintaro No response data in zint response message".
    static zintReply parse(const uint8_t* frame, std::size_t frameBytes);

    static std::vector<std::string> splitFields(const std::string& text);
    // the payload's bytes up to its first zero byte, or all of them
    static std::string text(const uint8_t* payload, std::size_t n);
};
