/*
 * Puts each piece into the slot for its index and joins them once no slot is empty; a document of
 * one part is complete at once.
 */
#include "inputs/dj/zintMetadataAssembly.h"


zintMetadataAssembly::verdict zintMetadataAssembly::add(const uint8_t* payload, std::size_t n, std::string& document,
                                                          zintMetadataParts::part& part)
{
    part = zintMetadataParts::part();
    if (!zintMetadataParts::read(payload, n, part))
        return verdict::taken;
    if (part.span == 0 || part.span > zintMetadataParts::maxParts)
        return verdict::spanOutOfRange;
    if (part.index == 0 || part.index > zintMetadataParts::maxParts)
        return verdict::indexOutOfRange;
    if (part.index > part.span)
        return verdict::indexAboveSpan;
    // A finished document stays in its slots, so repeating a part of it starts a new collection.
    if (part.span != m_parts.size() || part.id != m_id || m_parts[part.index - 1])
        m_parts.clear();
    m_id = part.id;
    m_parts.resize(part.span);
    std::string piece = part.piece;
    while (!piece.empty() && piece.back() == '\0')
        piece.pop_back();
    m_parts[part.index - 1] = std::move(piece);
    document.clear();
    for (const auto& p : m_parts) {
        // At a gap, document already holds the earlier pieces, so use it only on complete.
        if (!p)
            return verdict::taken;
        document += *p;
    }
    return verdict::complete;
}
