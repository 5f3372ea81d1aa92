// The version-1 stream sender's reading of the server's reply: an input is everything the server
// answers to the password before it half-closes. The real sender runs on its own thread against a
// loopback listener until it either sends its stream information (reply taken) or drops the
// connection (reply refused); it must never end by itself. A signal cuts its sleeps short once the
// input is out and again after the stop, so that an input costs milliseconds, not seconds.

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/buffers/lockedRingBuffer.h"
#include "base/util/stopFlag.h"
#include "fuzz/support/quietLogger.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/quelmar/quelmarStream.h"
#include "metadata/replaygain/replayGainHeadStart.h"

namespace {

const char kPassword[] = "secret";
// the sender must connect, and react to a complete reply, within this; far more than it needs, as
// the replay runs among other tests (while fuzzing, libFuzzer's 2 s per input comes first)
const int kReactionMs = 5000;

void wake(int) {}

struct fixture {
    fixture()
    {
        installQuietLogger();
        struct sigaction action {};
        action.sa_handler = wake; // no SA_RESTART: the sender's sleeps return early
        sigaction(SIGURG, &action, nullptr);
        gBroadcastStallManager = &stalls;
        signalReplayGainEvent();

        listening = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
            ::listen(listening, 4) != 0 || ::getsockname(listening, reinterpret_cast<sockaddr*>(&where), &length) != 0)
            __builtin_trap();
        port = ntohs(where.sin_port);
    }
    ~fixture()
    {
        ::close(listening);
        gBroadcastStallManager = nullptr;
    }
    broadcastStallManager stalls;
    lockedRingBuffer ring{65536};
    int listening = -1;
    int port = 0;
};

fixture& theFixture()
{
    static fixture f;
    return f;
}

// false once the time is up; libFuzzer's timer signals do not cut the wait short
bool readable(int s, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{s, POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        const int r = ::poll(&p, 1, left < 0 ? 0 : left);
        if (r == 1)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// As the station's worker threads, the sender's thread takes no process signal but the nudge.
template <class BODY>
std::thread startWithSignalsBlocked(BODY body)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigdelset(&all, SIGURG);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread(body);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

// This end half-closed first, so a plain close would leave the connection in TIME_WAIT on the
// listening port, where a later connect that happens to pick the same client port waits a second
// for its SYN to be retried.
void closeAbortively(int s)
{
    const linger now{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(s);
}

// a sender that reconnected before its stop leaves a connection that must not meet the next input
void dropLateConnections(int listening)
{
    while (readable(listening, 0)) {
        const int late = ::accept(listening, nullptr, nullptr);
        if (late < 0)
            return;
        closeAbortively(late);
    }
}

void fail(const char* what, quelmarStream& sender)
{
    std::fprintf(stderr, "%s (its status: %s)\n", what, sender.getStatus().toStdString().c_str());
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    theFixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fixture& f = theFixture();
    setStopRequested(false);
    // the sender connects to the port after the one it is given
    quelmarStream sender(uniString::utf8("127.0.0.1"), f.port - 1, uniString::utf8(kPassword), 128000,
                         uniString::utf8("mp3"), f.ring);
    std::atomic<bool> ended{false};
    std::thread thread = startWithSignalsBlocked([&]() {
        sender();
        ended = true;
    });
    const auto nudge = [&]() { pthread_kill(thread.native_handle(), SIGURG); };

    if (!readable(f.listening, kReactionMs))
        fail("the sender did not connect", sender);
    const int server = ::accept(f.listening, nullptr, nullptr);
    std::string received;
    std::size_t sent = 0;
    char scratch[4096];
    bool halfClosed = false;
    bool settled = false; // the sender took the reply or dropped the connection
    while (!settled) {
        if (sent < size) {
            const ssize_t n = ::send(server, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                sent = size;
        }
        if (sent == size && !halfClosed) {
            ::shutdown(server, SHUT_WR);
            halfClosed = true;
            nudge(); // the sender may have gone to sleep before the reply was there
        }
        if (!readable(server, sent < size ? 10 : kReactionMs)) {
            if (sent == size)
                fail("the sender neither takes nor refuses a complete reply", sender);
            continue;
        }
        const ssize_t got = ::recv(server, scratch, sizeof scratch, 0);
        if (got <= 0)
            settled = true;
        else
            received.append(scratch, static_cast<std::size_t>(got));
        // anything after the password line is the stream information: the reply was taken
        settled = settled || received.size() > std::strlen(kPassword) + 2;
    }
    if (ended)
        fail("a server's reply ended the sender", sender);
    setStopRequested(true);
    while (!ended) {
        nudge();
        usleep(100);
    }
    thread.join();
    setStopRequested(false);
    closeAbortively(server);
    dropLateConnections(f.listening);
    return 0;
}
