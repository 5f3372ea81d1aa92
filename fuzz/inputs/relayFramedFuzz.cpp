// The framed stream reader: an input is an announced largest message (its first two bytes) and the
// stream after the header. The reader ends only with the peer's close or with a frame too long for its
// buffer, and never writes past that buffer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/quietLogger.h"
#include "fuzz/inputs/relayStreamFeed.h"
#include "inputs/relay/framedStreamReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installQuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int32_t largest = (data[0] << 8) | data[1];
    lockedRingBuffer ring(1u << 16);
    std::string failure;
    {
        framedStreamReader reader(largest, relayFuzz::outletInto(ring));
        failure = relayFuzz::feed(reader, data + 2, size - 2);
    }
    const bool tooLong = failure.rfind("Frame of ", 0) == 0 && failure.find(" bytes does not fit") != std::string::npos;
    if ((failure != "Connection closed by peer" && !tooLong) || ring.fill() != 0)
        __builtin_trap();
    return 0;
}
