/*
 * Cuts a document into numbered payloads and reads one such payload back, with both directions
 * using the same 6-byte big-endian part header.
 */
#include "outputs/zint/codec/zintMetadataParts.h"

#include <stdexcept>

namespace {

void put16(std::string& out, std::size_t value)
{
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

} // namespace

std::vector<std::string> zintMetadataParts::split(const std::string& document, std::size_t maxPayload, uint16_t id)
{
    std::vector<std::string> payloads;
    if (document.empty())
        return payloads;
    const std::size_t piece = pieceBytes(maxPayload);
    // The test for a zero piece also guards the division below, and the size limit keeps span and
    // index at 32 or less.
    if (piece == 0 || document.size() > largestDocument(maxPayload))
        throw std::invalid_argument("metadata document of " + std::to_string(document.size()) +
                                    " bytes does not fit " + std::to_string(maxParts) + " parts");
    // Rounds up: with maxPayload 16377 a piece is 16371 bytes, so 20000 bytes need 2 parts, the
    // second holding 3629.
    const std::size_t span = (document.size() + piece - 1) / piece;
    for (std::size_t index = 1, from = 0; from < document.size(); ++index, from += piece) {
        std::string payload;
        payload.reserve(partHeaderBytes + piece);
        put16(payload, id);
        put16(payload, span);
        put16(payload, index);
        payload.append(document, from, piece);
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

bool zintMetadataParts::read(const uint8_t* payload, std::size_t n, part& into)
{
    // A payload of exactly 6 bytes is accepted and gives an empty piece; on false, into is left as
    // it was.
    if (n < partHeaderBytes)
        return false;
    into.id = get16(payload);
    into.span = get16(payload + 2);
    into.index = get16(payload + 4);
    into.piece.assign(reinterpret_cast<const char*>(payload + partHeaderBytes), n - partHeaderBytes);
    return true;
}
