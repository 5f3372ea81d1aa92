// The HTTP server's request reader: an input is everything one client sends before it half-closes.
// The connection is stepped as the runner steps it, but on this thread, and must close by itself:
// every request in the input answered (or refused), then the end of input seen.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/net/http/httpServer_SocketListener.h"
#include "fuzz/support/quietLogger.h"

namespace {

// with the whole input sent, a connection that waits this long for nothing is stuck (far more than
// it needs, as the replay runs among other tests; while fuzzing, libFuzzer's 2 s per input comes first)
const int kStuckMs = 5000;

class loopbackPairs {
public:
    loopbackPairs()
    {
        m_listening = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        if (m_listening < 0 || ::bind(m_listening, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
            ::listen(m_listening, 64) != 0 || ::getsockname(m_listening, reinterpret_cast<sockaddr*>(&where), &length) != 0)
            __builtin_trap();
        m_where = where;
    }
    ~loopbackPairs() { ::close(m_listening); }

    // A connected client and the server's end of it. Thousands of pairs a second on one port: now
    // and then a SYN is lost and the kernel would retry it only after a second, so a connect that
    // has not completed at once is given up for a new one; its late arrival is never taken.
    bool make(int& client, int& server)
    {
        for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
            client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (client < 0)
                return false;
            if (connected(client) && acceptPeerOf(client, server))
                return true;
            closeAbortively(client);
        }
        return false;
    }

    // no TIME_WAIT left on either end
    static void closeAbortively(int s)
    {
        const linger now{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(s);
    }

private:
    static const int kConnectAttempts = 50;
    static const int kConnectMs = 100;

    bool connected(int client)
    {
        if (::connect(client, reinterpret_cast<const sockaddr*>(&m_where), sizeof m_where) == 0)
            return true;
        if (errno != EINPROGRESS)
            return false;
        pollfd p{client, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        return ::poll(&p, 1, kConnectMs) == 1 && ::getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }

    // the server end of this client; ends of clients given up before are closed
    bool acceptPeerOf(int client, int& server)
    {
        sockaddr_in mine{};
        socklen_t length = sizeof mine;
        if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length) != 0)
            return false;
        for (;;) {
            pollfd p{m_listening, POLLIN, 0};
            if (::poll(&p, 1, kConnectMs) != 1)
                return false;
            sockaddr_in peer{};
            length = sizeof peer;
            server = ::accept(m_listening, reinterpret_cast<sockaddr*>(&peer), &length);
            if (server < 0)
                return false;
            // the server end closes first at times; closed abortively it leaves no TIME_WAIT on
            // the listening port for a later client to run into
            const linger now{1, 0};
            ::setsockopt(server, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            if (peer.sin_port == mine.sin_port)
                return true;
            ::close(server);
        }
    }

    int m_listening = -1;
    sockaddr_in m_where{};
};

struct fixture {
    fixture() : listener(new httpServer_Listener(socketOps::endpoint("127.0.0.1", 0), std::vector<std::string>(), std::vector<std::string>()))
    {
        installQuietLogger();
        listener->addContentPath("/content", "text/plain", "hello");
        listener->addApplicationPath("/app", 7);
        listener->addCallbackPath("/cb", [](httpServer_RequestPtr request) {
            request->response() = httpOkAnswer("cb", 2, "text/plain");
            return true;
        }, 3);
        listener->addHandoverPath("/handover", [](httpServer_RequestPtr, socketOps::tSOCKET s) { socketOps::closeSocket(s); }, 5);
        // a refusal made on the head: answered and closed without the body
        listener->setHeadCheck([](const httpServer_RequestPtr& request) {
            httpHeadVerdict verdict;
            if (request->path == "/refused") {
                verdict.proceed = false;
                verdict.refusal = httpOkAnswer("no", 2, "text/plain");
            }
            return verdict;
        });
    }
    loopbackPairs pairs;
    httpServer_ListenerPtr listener;
};

fixture& theFixture()
{
    static fixture f;
    return f;
}

void answerQueuedRequests(httpServer_SocketListener& listener)
{
    while (httpServer_RequestPtr request = listener.popRequest())
        request->setResponse("app", "text/plain");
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
    int client = -1;
    int server = -1;
    if (!f.pairs.make(client, server))
        return 0;
    httpServer_SocketListener::connectionPtr connection(
        new refCountedTimeSlicer<httpServer_Connection, trigger>(server, *f.listener));

    std::size_t sent = 0;
    bool halfClosed = false;
    char scratch[65536];
    for (;;) {
        if (sent < size) {
            const ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                sent = size; // the server closed already
        }
        if (sent == size && !halfClosed) {
            ::shutdown(client, SHUT_WR);
            halfClosed = true;
        }
        while (::recv(client, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }

        const trigger step = connection->timeSlice();
        if (step.finished)
            break;
        answerQueuedRequests(*f.listener);
        if (step.runAgain)
            continue;

        std::vector<pollfd> waits;
        for (int s : step.readSockets)
            waits.push_back(pollfd{s, POLLIN, 0});
        for (int s : step.writeSockets)
            waits.push_back(pollfd{s, POLLOUT, 0});
        waits.push_back(pollfd{client, static_cast<short>(POLLIN | (halfClosed ? 0 : POLLOUT)), 0});
        if (::poll(waits.data(), waits.size(), kStuckMs) == 0 && halfClosed) {
            std::fprintf(stderr, "the connection neither answers nor closes after the end of its input\n");
            __builtin_trap();
        }
    }
    loopbackPairs::closeAbortively(client);
    return 0;
}
