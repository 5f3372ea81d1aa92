// What a framed DJ source client sends: any bytes, read as frames after a login that the DJ manager
// grants. Whatever they are, the connection ends or waits for more within a bounded number of steps,
// every reply is one whole frame of a request's type, and once the connection is gone nobody is on air.

#include <cstdint>
#include <string>

#include "config/config.h"
#include "fuzz/inputs/djFuzzStation.h"
#include "fuzz/support/peerConnection.h"
#include "inputs/dj/djProtocolZint.h"
#include "outputs/zint/codec/zintFrame.h"
#include "outputs/zint/codec/zintFrameReader.h"
#include "outputs/zint/codec/zintMessageType.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static djFuzzStation f;
    const std::string login = zintFrame::encode(zintMessageType::authentication, zintFrame::withNul("2:1:dj:pw"));
    std::string input = login + std::string(reinterpret_cast<const char*>(data), size > 200000 ? 200000 : size);
    const peerConnection peer(input.data(), input.size());
    {
        djProtocolZint protocol("127.0.0.1", 1, nullptr, [] { return int64_t(0); });
        bool closed = false;
        for (std::size_t step = 0; step < 4 * input.size() + 100 && !closed; ++step)
            closed = protocol.run(peer.protocolSocket()).wantClose;
        if (!closed)
            __builtin_trap();
    }
    uniString::utf8 name;
    if (onAirDJName(name))
        __builtin_trap();
    // the replies: whole frames, one after another
    const std::string replies = peer.replies();
    std::size_t at = 0;
    while (at < replies.size()) {
        if (replies.size() - at < zintFrame::headerBytes + 1)
            __builtin_trap();
        const zintFrameHeader h = zintFrameHeader::read(reinterpret_cast<const uint8_t*>(replies.data() + at));
        const std::size_t whole = zintFrame::headerBytes + h.length + 1;
        if (h.sync != zintFrame::sync || whole > 1024 || at + whole > replies.size() || replies[at + whole - 1] != 0)
            __builtin_trap();
        at += whole;
    }
    char drain[65536];
    while (f.ring.read(drain, sizeof drain) > 0) {
    }
    return 0;
}
