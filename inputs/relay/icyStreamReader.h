#pragma once
// The reader of a version-1 stream: blocks of audio of a fixed length, each followed by a length byte
// and a title block of 16 times that many bytes. It never receives past the next length byte, so audio
// and titles part without a second pass.

#include <cstdint>
#include <memory>
#include <string>

#include "inputs/relay/relayOutlet.h"
#include "inputs/relay/relayStreamReader.h"

class icyStreamReader : public relayStreamReader {
public:
    // audio is taken in pieces of at most this; it also holds the largest title block and a NUL
    static constexpr uint32_t kBufferBytes = 16384;

    // metaint: audio bytes between title blocks, 0 for a stream without them; at most 1 MiB
    icyStreamReader(int32_t metaint, relayOutlet outlet, bool chunked = false);

private:
    enum class state { data, metadataLength, metadata };

    void step() override;
    void getData();
    void getMetadataLength();
    void getMetadata();
    void passTitle();
    // bytes received into the buffer at the offset; 0 when nothing is there yet
    std::size_t receiveAtOffset(std::size_t count);

    const int32_t m_metaint; // -1: no title blocks
    int32_t m_bytesToMetadata = 0;
    state m_state = state::data;
    std::unique_ptr<uint8_t[]> m_buffer;
    std::size_t m_offset = 0;
    std::size_t m_metadataLength = 0;
    bool m_passedAny = false;
    std::string m_lastTitle;
};
