// The framed protocol's reply reading: the input is what a server sends. The first byte sets how
// many bytes each receive hands over; the reader assembles frame after frame and every complete
// frame is parsed as a reply and as a metadata part. A refusal ends the input, as it ends the
// connection; nothing may read or write outside the frame buffer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "outputs/zint/codec/zintFrame.h"
#include "outputs/zint/codec/zintFrameReader.h"
#include "outputs/zint/codec/zintMetadataParts.h"
#include "outputs/zint/codec/zintReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    std::size_t used = 1;
    zintFrameReader reader;
    try {
        while (used < size) {
            const std::size_t want = reader.wanted();
            if (want == 0) {
                if (reader.fill() > zintFrame::maxFrameBytes)
                    __builtin_trap();
                try {
                    const zintReply reply = zintReply::parse(reader.bytes(), reader.fill());
                    if (reply.fields.empty())
                        __builtin_trap();
                } catch (const std::runtime_error&) {
                }
                zintMetadataParts::part part;
                zintMetadataParts::read(reader.bytes() + zintFrame::headerBytes, reader.fill() - zintFrame::headerBytes - 1,
                                        part);
                reader.clear();
                continue;
            }
            const std::size_t n = std::min({want, piece, size - used});
            std::memcpy(reader.space(), data + used, n);
            reader.received(n);
            used += n;
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
