// The relay's reading of a server's response header: an input is the header text. It is taken, or
// refused with a std::runtime_error; a taken one gives a redirect target or a stream layout whose
// numbers are within their limits.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/support/quietLogger.h"
#include "inputs/relay/relayRequest.h"
#include "inputs/relay/relayResponse.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installQuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string header(reinterpret_cast<const char*>(data), size);
    try {
        const relayResponse response(header);
        if (response.isRedirect()) {
            const relayRequest target(response.location(), 1);
            for (const char c : target.host() + target.path())
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    __builtin_trap();
            if (target.port() < 0 || target.port() > 65535)
                __builtin_trap();
            return 0;
        }
        const relayStreamLayout layout = response.layout();
        if (layout.metaint < 0 || layout.metaint > relayResponse::kLargestMetaint || layout.bitrate < 0 ||
            layout.maxMessage < 0 || layout.maxMessage > relayResponse::kLargestMessage)
            __builtin_trap();
    } catch (const std::runtime_error&) {
        // refused: the attempt ends with the text
    }
    return 0;
}
