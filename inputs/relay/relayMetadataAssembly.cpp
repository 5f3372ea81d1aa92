/*
 * Collects the parts of a document into slots, in whatever order they come, and joins them once
 * all are filled.
 */
#include "inputs/relay/relayMetadataAssembly.h"

bool relayMetadataAssembly::add(const zintMetadataParts::part& part)
{
    const std::size_t index = static_cast<std::size_t>(part.index) - 1;
    // Indexes start at 1, slots at 0. The span is compared first, so the slot is looked up only
    // when it exists.
    if (m_slots.size() != part.span || m_id != part.id || m_slots[index].filled)
        m_slots.clear();
    m_id = part.id;
    m_slots.resize(part.span);
    std::string text = part.piece;
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    m_slots[index].filled = true;
    m_slots[index].text = std::move(text);
    for (const slot& s : m_slots)
        if (!s.filled)
            return false;
    return true;
}

std::string relayMetadataAssembly::document() const
{
    std::string joined;
    for (const slot& s : m_slots)
        joined += s.text;
    return joined;
}
