/*
 * Orders and compares sources by kind and name together, which lets a sourceId key a sorted map.
 */
#include "audio/sources/sourceId.h"

bool sourceId::operator<(const sourceId& other) const
{
    if (m_kind != other.m_kind)
        return static_cast<int32_t>(m_kind) < static_cast<int32_t>(other.m_kind);
    return m_name < other.m_name;
}

bool sameSource(const sourceId& a, const sourceId& b)
{
    return a.kind() == b.kind() && a.name() == b.name();
}
