#pragma once
// The parts of one framed metadata document joined in index order. A part whose span or id differs
// from the assembly's, or whose slot is filled already, starts a new document; so does the first part
// of the next message, as the parts of a finished one stay until then.

#include <cstdint>
#include <string>
#include <vector>

#include "outputs/zint/codec/zintMetadataParts.h"

class relayMetadataAssembly {
public:
    // takes a checked part (span 1 to 32, index 1 to span); true when it completed the document
    bool add(const zintMetadataParts::part& part);
    // the parts joined; valid after add returned true
    std::string document() const;

private:
    struct slot {
        bool filled = false;
        std::string text;
    };
    uint16_t m_id = 0;
    std::vector<slot> m_slots;
};
