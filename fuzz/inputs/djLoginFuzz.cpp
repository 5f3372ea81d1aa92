// What a version-1 DJ source client sends: the login line, the header lines and the first audio. An
// input is everything the peer sends before it half-closes. Whatever it is, the connection ends (or
// waits for more) within a bounded number of steps with at most one error line, nothing that is not
// audio reaches the DJ ring, and once the connection is gone nobody is on air.

#include <cstdint>
#include <string>

#include "config/config.h"
#include "fuzz/inputs/djFuzzStation.h"
#include "fuzz/support/peerConnection.h"
#include "inputs/dj/djProtocolQuelmar.h"
#include "programming/dj/djLog.h"

namespace {

int errorLines = 0;

struct fixture : djFuzzStation {
    fixture()
    {
        djLog().setHook([](char type, const std::string& text) {
            errorLines += type == 'E' && text.rfind("[DJPROTOCOLQUELMAR] ", 0) == 0;
        });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fixture f;
    const std::size_t sent = size > 200000 ? 200000 : size;
    const peerConnection peer(data, sent);
    errorLines = 0;
    {
        djProtocolQuelmar protocol("127.0.0.1", 1, [] { return int64_t(0); });
        bool closed = false;
        // one byte per step at most in the login and the headers, 16 KiB in the stream
        for (std::size_t step = 0; step < 4 * sent + 100 && !closed; ++step)
            closed = protocol.run(peer.protocolSocket()).wantClose;
        if (!closed || errorLines > 1)
            __builtin_trap();
    }
    uniString::utf8 name;
    if (onAirDJName(name))
        __builtin_trap();
    // the ring holds the end of the input: what followed the login and the header block
    const std::string input(reinterpret_cast<const char*>(data), sent);
    std::string ring(f.ring.size(), '\0');
    ring.resize(f.ring.read(&ring[0], static_cast<uint32_t>(ring.size())));
    if (!ring.empty() && (input.size() < ring.size() || input.compare(input.size() - ring.size(), ring.size(), ring) != 0))
        __builtin_trap();
    return 0;
}
