// What a version-1 DJ source client sends: the login line, the header lines and the first audio. An
// input is everything the peer sends before it half-closes. Whatever it is, the connection ends (or
// waits for more) within a bounded number of steps with at most one error line, nothing that is not
// audio reaches the DJ ring, and once the connection is gone nobody is on air.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "audio/decoders/live/inputRings.h"
#include "base/buffers/lockedRingBuffer.h"
#include "config/config.h"
#include "fuzz/support/quietLogger.h"
#include "inputs/dj/djProtocolQuelmar.h"
#include "programming/dj/djLog.h"
#include "programming/dj/djMgr.h"

namespace {

int errorLines = 0;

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
        djLog().setHook([](char type, const std::string& text) {
            errorLines += type == 'E' && text.rfind("[DJPROTOCOLQUELMAR] ", 0) == 0;
        });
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
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    const std::size_t sent = size > 200000 ? 200000 : size;
    if (sent && ::send(ends[1], data, sent, MSG_NOSIGNAL) != static_cast<ssize_t>(sent))
        __builtin_trap();
    ::shutdown(ends[1], SHUT_WR);
    errorLines = 0;
    {
        djProtocolQuelmar protocol("127.0.0.1", 1, [] { return int64_t(0); });
        bool closed = false;
        // one byte per step at most in the login and the headers, 16 KiB in the stream
        for (std::size_t step = 0; step < 4 * sent + 100 && !closed; ++step)
            closed = protocol.run(ends[0]).wantClose;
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
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
