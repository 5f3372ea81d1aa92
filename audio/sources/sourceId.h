#pragma once
// The name of an input source: the playlist, one DJ, the capture, the relayed stream, or none.

#include <cstdint>

#include "base/text/unicode/uniString.h"

enum class sourceKind : int32_t { playlist = 0, dj = 1, capture = 2, relay = 3, none = 4 };

class sourceId {
public:
    // kind none, empty name: the live source while the system is stopping
    sourceId() = default;

    static sourceId playlist() { return sourceId(sourceKind::playlist, uniString::utf8()); }
    static sourceId capture() { return sourceId(sourceKind::capture, uniString::utf8()); }
    static sourceId relay() { return sourceId(sourceKind::relay, uniString::utf8()); }
    static sourceId dj(const uniString::utf8& name) { return sourceId(sourceKind::dj, name); }

    sourceKind kind() const { return m_kind; }
    const uniString::utf8& name() const { return m_name; }

    // by kind as a signed number, then byte-wise by name
    bool operator<(const sourceId& other) const;

private:
    sourceId(sourceKind kind, const uniString::utf8& name) : m_kind(kind), m_name(name) {}

    sourceKind m_kind = sourceKind::none;
    uniString::utf8 m_name;
};

// same kind and byte-for-byte equal name
bool sameSource(const sourceId& a, const sourceId& b);
