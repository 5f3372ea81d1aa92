#include "audio/decoders/mp3/headerBitReader.h"

#include <stdexcept>

uint32_t headerBitReader::read(uint32_t n)
{
    if (n > 32)
        throw std::runtime_error("Inadequate header bits");
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (m_bitsLeft == 0) {
            if (m_bytesLeft == 0)
                throw std::runtime_error("Inadequate header bits");
            m_current = *m_next++;
            --m_bytesLeft;
            m_bitsLeft = 8;
        }
        --m_bitsLeft;
        value = (value << 1) | ((m_current >> m_bitsLeft) & 1u);
    }
    return value;
}
