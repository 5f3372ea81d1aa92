#pragma once
// The parts of one metadata document a framed DJ sends, joined once every part of it is in. A part of
// another document id or span, or one whose place is taken, starts a new collection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/zint/codec/zintMetadataParts.h"

class zintMetadataAssembly {
public:
    enum class verdict { taken, complete, spanOutOfRange, indexOutOfRange, indexAboveSpan };

    // payload: a metadata frame's payload (part header and piece); a payload shorter than the part
    // header is taken and ignored. On complete, document holds the parts joined in index order.
    // seen holds the part's header fields for the caller's lines.
    verdict add(const uint8_t* payload, std::size_t n, std::string& document, zintMetadataParts::part& seen);

private:
    int32_t m_id = -1;
    std::vector<std::optional<std::string>> m_parts;
};
