/*
 * Hands relayed audio to a ring buffer and titles to the station through a set of replaceable
 * functions. A missing ring or function turns the matching action into nothing.
 */
#include "inputs/relay/relayOutlet.h"

#include "audio/decoders/live/inputRings.h"
#include "audio/sources/sourceId.h"
#include "base/buffers/lockedRingBuffer.h"
#include "inputs/relay/relayLog.h"
#include "outputs/manager/sourceAndEndpointManager.h"

relayOutlet relayOutlet::ofStation()
{
    binding parts;
    // The pointer is copied now, so a ring assigned later would not be seen by this outlet.
    parts.ring = gRelayRing;
    parts.relayIsLive = [] { return sameSource(gSourceAndEndpointManager.currentSource(), sourceId::relay()); };
    parts.setTitle = [](const titleRecord& record) {
        gSourceAndEndpointManager.setTitle(record, sourceId::relay(), false);
    };
    parts.forgetTitle = [] { gSourceAndEndpointManager.forgetTitle(sourceId::relay()); };
    return relayOutlet(std::move(parts));
}

void relayOutlet::audio(const uint8_t* bytes, std::size_t n) const
{
    if (!m_parts.ring)
        return;
    const auto offered = static_cast<uint32_t>(n);
    // A count below the one offered means that part of the audio did not fit; what the ring holds
    // then has a gap, so it goes as well.
    if (m_parts.ring->write(bytes, offered) == offered)
        return;
    if (m_parts.relayIsLive && m_parts.relayIsLive())
        relayLog().error("[SOURCERELAY] Data arriving too fast. Some has been lost");
    m_parts.ring->clear();
}

void relayOutlet::title(const titleRecord& record) const
{
    if (m_parts.setTitle)
        m_parts.setTitle(record);
}

void relayOutlet::forget() const
{
    if (m_parts.ring)
        m_parts.ring->clear();
    if (m_parts.forgetTitle)
        m_parts.forgetTitle();
}
