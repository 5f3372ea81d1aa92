// The Flash policy request from a peer: an input is everything the peer sends before it half-closes.
// The answer is the policy file exactly, and only for the one request; any input ends its connection
// within a bounded number of steps, with at most one error line.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "config/config.h"
#include "fuzz/support/quietLogger.h"
#include "inputs/flash/flashPolicyProtocol.h"
#include "inputs/listener/listenerLog.h"

namespace {

const char policy[] = "<cross-domain-policy/>";
int errorLines = 0;

struct fixture {
    fixture()
    {
        installQuietLogger();
        char path[] = "/tmp/vandrel-fuzz-policy-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0 || ::write(fd, policy, sizeof policy - 1) != static_cast<ssize_t>(sizeof policy - 1))
            __builtin_trap();
        ::close(fd);
        file = path;
        gOptions.setOptions({{"flashpolicyfile", file}});
        listenerLog().setHook([](char type, const std::string&) { errorLines += type == 'E'; });
    }
    ~fixture() { ::unlink(file.c_str()); }
    std::string file;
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
    bool closed = false;
    {
        flashPolicyProtocol protocol("127.0.0.1", 1, [] { return int64_t(0); });
        for (int step = 0; step < 100000 && !closed; ++step)
            closed = protocol.run(ends[0]).wantClose;
    }
    if (!closed || errorLines > 1)
        __builtin_trap();
    std::string reply;
    char buffer[256];
    for (ssize_t n; (n = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    // the answer comes for the request alone, CR, LF and other non-printable bytes aside
    std::string printable;
    bool nulSeen = false;
    for (std::size_t i = 0; i < sent && !nulSeen; ++i) {
        if (data[i] == 0)
            nulSeen = true;
        else if (data[i] >= 0x20 && data[i] <= 0x7E)
            printable.push_back(static_cast<char>(data[i]));
    }
    const bool asked = nulSeen && printable == "<policy-file-request/>";
    if (reply != (asked ? std::string(policy) : std::string()))
        __builtin_trap();
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
