// What a framed DJ source client sends: any bytes, read as frames after a login that the DJ manager
// grants. Whatever they are, the connection ends or waits for more within a bounded number of steps,
// every reply is one whole frame of a request's type, and once the connection is gone nobody is on air.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "audio/decoders/live/inputRings.h"
#include "base/buffers/lockedRingBuffer.h"
#include "config/config.h"
#include "fuzz/support/quietLogger.h"
#include "inputs/dj/djProtocolZint.h"
#include "outputs/zint/codec/zintFrame.h"
#include "outputs/zint/codec/zintFrameReader.h"
#include "outputs/zint/codec/zintMessageType.h"
#include "programming/dj/djMgr.h"

namespace {

struct fixture {
    fixture() : ring(1 << 20)
    {
        installQuietLogger();
        djMgr::accounts_t accounts;
        accounts[uniString::utf8("dj")] = djInfo(1, uniString::utf8("dj"), uniString::utf8("pw"));
        manager.setDJs(accounts);
        manager.enableDJ(uniString::utf8("dj"), false);
        gDjMgr = &manager;
        gDjRing = &ring;
    }
    djMgr manager;
    lockedRingBuffer ring;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fixture f;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        __builtin_trap();
    int big = 1 << 20;
    ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    const std::string login = zintFrame::encode(zintMessageType::authentication, zintFrame::withNul("2:1:dj:pw"));
    std::string input = login + std::string(reinterpret_cast<const char*>(data), size > 200000 ? 200000 : size);
    if (::send(ends[1], input.data(), input.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(input.size()))
        __builtin_trap();
    ::shutdown(ends[1], SHUT_WR);
    {
        djProtocolZint protocol("127.0.0.1", 1, nullptr, [] { return int64_t(0); });
        bool closed = false;
        for (std::size_t step = 0; step < 4 * input.size() + 100 && !closed; ++step)
            closed = protocol.run(ends[0]).wantClose;
        if (!closed)
            __builtin_trap();
    }
    uniString::utf8 name;
    if (onAirDJName(name))
        __builtin_trap();
    // the replies: whole frames, one after another
    std::string replies;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        replies.append(buffer, static_cast<std::size_t>(n));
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
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
