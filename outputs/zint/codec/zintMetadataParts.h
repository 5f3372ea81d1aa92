#pragma once
// A metadata document travels in parts: each payload is a 6-byte part header (document id, span =
// number of parts, index 1..span, all 16-bit big-endian) and the next piece of the text. Every
// piece but the last holds exactly maxPayload - 6 bytes; a document needing more than 32 parts is
// not sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class zintMetadataParts {
public:
    static constexpr std::size_t partHeaderBytes = 6;
    static constexpr std::size_t maxParts = 32;

    struct part {
        uint16_t id = 0;
        uint16_t span = 0;
        uint16_t index = 0;
        std::string piece;
    };

    // 0 when maxPayload leaves no room for text
    static std::size_t pieceBytes(std::size_t maxPayload)
    {
        return maxPayload > partHeaderBytes ? maxPayload - partHeaderBytes : 0;
    }
    // the largest document that can be sent
    static std::size_t largestDocument(std::size_t maxPayload) { return maxParts * pieceBytes(maxPayload); }

    // the payloads of the document in index order; none for an empty text. std::invalid_argument
    // when it does not fit largestDocument(maxPayload)
    static std::vector<std::string> split(const std::string& document, std::size_t maxPayload, uint16_t id = 1);

    // false for a payload shorter than the part header
    static bool read(const uint8_t* payload, std::size_t n, part& into);
};
