// The version-1 stream reader over a body in chunked transfer coding, without title blocks: an input
// is the body as it comes. The reader must end with the peer's close, the last chunk or a refusal of
// a malformed chunk, and take its decoded bytes without waiting only while it holds some.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/quietLogger.h"
#include "fuzz/inputs/relayStreamFeed.h"
#include "inputs/relay/icyStreamReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installQuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lockedRingBuffer ring(1u << 16);
    std::string failure;
    {
        icyStreamReader reader(0, relayFuzz::outletInto(ring), true);
        failure = relayFuzz::feed(reader, data, size, true);
    }
    if ((failure != "Connection closed by peer" && failure != "Badly formed server response" &&
         failure != "Response too large") ||
        ring.fill() != 0)
        __builtin_trap();
    return 0;
}
