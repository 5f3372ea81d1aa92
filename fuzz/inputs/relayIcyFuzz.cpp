// The version-1 stream reader: an input is a metadata interval (its first three bytes) and the
// stream after the header. The reader must take all of it and end only with the peer's close; every
// title it passes is escaped.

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
    if (size < 3)
        return 0;
    // small intervals make many title blocks; the largest allowed is 1 MiB
    const int32_t metaint = static_cast<int32_t>(((data[0] << 16) | (data[1] << 8) | data[2]) % (1048576 + 1));
    lockedRingBuffer ring(1u << 16);
    std::string failure;
    {
        icyStreamReader reader(metaint, relayFuzz::outletInto(ring));
        failure = relayFuzz::feed(reader, data + 3, size - 3);
    }
    if (failure != "Connection closed by peer" || ring.fill() != 0)
        __builtin_trap();
    return 0;
}
