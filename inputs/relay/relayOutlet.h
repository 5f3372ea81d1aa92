#pragma once
// Where a relayed stream goes: its audio into the relay ring, its titles to the endpoints under the
// relay's source id.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "audio/sources/titleRecord.h"

class lockedRingBuffer;

class relayOutlet {
public:
    struct binding {
        lockedRingBuffer* ring = nullptr;
        std::function<bool()> relayIsLive;                // the relay is the station's live source now
        std::function<void(const titleRecord&)> setTitle; // under the relay's source id
        std::function<void()> forgetTitle;
    };

    explicit relayOutlet(binding parts) : m_parts(std::move(parts)) {}
    // the ring, the title store and the live source of the running station
    static relayOutlet ofStation();

    // A ring that cannot take it all is emptied whole, so the decoder starts on fresh data; the loss
    // is logged only while the relay is on air.
    void audio(const uint8_t* bytes, std::size_t n) const;
    void title(const titleRecord& record) const;
    // the ring emptied and the relay's title dropped: a later relay starts with neither
    void forget() const;

private:
    binding m_parts;
};
