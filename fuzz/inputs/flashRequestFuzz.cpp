// The Flash policy request from a peer: an input is everything the peer sends before it half-closes.
// The answer is the policy file exactly, and only for the one request; any input ends its connection
// within a bounded number of steps, with at most one error line.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "config/config.h"
#include "fuzz/support/peerConnection.h"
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
    const std::size_t sent = size > 200000 ? 200000 : size;
    const peerConnection peer(data, sent);
    errorLines = 0;
    bool closed = false;
    {
        flashPolicyProtocol protocol("127.0.0.1", 1, [] { return int64_t(0); });
        for (int step = 0; step < 100000 && !closed; ++step)
            closed = protocol.run(peer.protocolSocket()).wantClose;
    }
    if (!closed || errorLines > 1)
        __builtin_trap();
    const std::string reply = peer.replies();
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
    return 0;
}
