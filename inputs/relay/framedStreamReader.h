#pragma once
// The reader of a framed stream: frames of audio and of metadata parts, each begun by the sync byte.
// It receives exactly the rest of the current frame; bytes before a sync byte are skipped with one
// warning at the start of the search and one count at its end.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "inputs/dj/zintMetadataAssembly.h"
#include "inputs/relay/relayOutlet.h"
#include "inputs/relay/relayStreamReader.h"

class framedStreamReader : public relayStreamReader {
public:
    // largestMessage: the payload size the server announced (0 to 65535); the buffer holds a frame of
    // it, and never less than 16384 bytes
    framedStreamReader(int32_t largestMessage, relayOutlet outlet, bool chunked = false);

    std::size_t bufferBytes() const { return m_bufferBytes; }

private:
    enum class state { sync, header, packet };

    void step() override;
    void getSync();
    void getHeader();
    void getPacket();
    void handleFrame(uint16_t type, const uint8_t* payload, std::size_t length);
    void handleMetadata(uint16_t type, const uint8_t* payload, std::size_t length);

    const std::size_t m_bufferBytes;
    std::unique_ptr<uint8_t[]> m_buffer;
    std::size_t m_fill = 0;
    std::size_t m_frameBytes = 0;
    state m_state = state::sync;
    uint64_t m_skipped = 0; // bytes skipped by the sync search under way
    std::map<uint16_t, zintMetadataAssembly> m_assemblies; // one per form
    std::map<uint16_t, std::string> m_lastDocuments; // the last one passed, per form
};
