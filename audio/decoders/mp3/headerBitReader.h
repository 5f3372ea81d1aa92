#pragma once
// Reads bit fields of a byte run, most significant bit first.

#include <cstdint>

class headerBitReader {
public:
    headerBitReader(const uint8_t* bytes, uint64_t count) : m_bytesLeft(count), m_next(bytes) {}

    // n from 0 to 32; "Inadequate header bits" when the bytes run out
    uint32_t read(uint32_t n);
    uint8_t read8(uint32_t n) { return static_cast<uint8_t>(read(n)); }
    uint16_t read16(uint32_t n) { return static_cast<uint16_t>(read(n)); }
    uint32_t read32(uint32_t n) { return read(n); }

private:
    uint64_t m_bytesLeft;
    const uint8_t* m_next;
    uint32_t m_bitsLeft = 0;
    uint32_t m_current = 0;
};
