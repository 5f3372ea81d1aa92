/*
 * Decodes the 16 stored bytes of a fmt chunk field by field, so the result depends neither on the
 * host's byte order nor on struct padding.
 */
#include "audio/decoders/wav/wavFormat.h"

uint32_t littleEndian32(const uint8_t* bytes)
{
    // Widened to unsigned before the shift, so a high top byte does not reach a sign bit; 44 AC 00
    // 00 gives 44100.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t littleEndian16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

wavFormat wavFormat::fromBytes(const uint8_t (&bytes)[storedSize])
{
    wavFormat format;
    format.formatTag = littleEndian16(bytes);
    format.channels = littleEndian16(bytes + 2);
    format.sampleRate = littleEndian32(bytes + 4);
    format.byteRate = littleEndian32(bytes + 8);
    format.blockAlign = littleEndian16(bytes + 12);
    format.bitsPerSample = littleEndian16(bytes + 14);
    return format;
}
