// Portle's request reader and answers: an input is everything one client sends before it
// half-closes, read from a socket pair by the server's own steps under its lock, as the request
// thread does, until the connection closes. A real server supplies pages, answers and credentials.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/net/portle/portleAnswer.h"
#include "base/net/portle/portlePages.h"
#include "base/net/portle/portleServer.h"

namespace {

const char kPageBody[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// echoes the query, so that query handling reaches the answer
int echoQuery(const char* query, char* buffer, std::uint64_t* length, void*)
{
    const int written = std::snprintf(buffer, static_cast<std::size_t>(*length), "query=%s", query ? query : "");
    *length = written < 0 ? 0 : static_cast<std::uint64_t>(written);
    return 1;
}

struct fixture {
    fixture() : server(portle_create(0, 8, "user", "secret", 4096))
    {
        if (!server)
            __builtin_trap();
        portle_addMemoryPage(server, "/page", "text/plain", kPageBody, static_cast<int>(sizeof kPageBody - 1));
        portle_setPageTime(server, "/page", 784111777);
        portle_addPage(server, "/cb", "text/plain", nullptr, echoQuery);
    }
    ~fixture() { portle_destroy(server); }
    portleServer* server;
};

fixture& theFixture()
{
    static fixture f;
    return f;
}

// one step of the connection, in the order the request thread takes them
void step(portleServer* server, portleConnection* c)
{
    if (c->state == portleReading)
        portle_readRequest(server, c);
    if (c->state == portleReady)
        portle_handleRequest(server, c);
    if (c->state == portleSendingHeader) {
        portle_sendHeader(c);
        if (c->state == portleSendingBody)
            portle_sendBody(c);
    } else if (c->state == portleSendingBody) {
        portle_sendBody(c);
    } else if (c->state == portleSendingFile) {
        portle_sendFile(c);
    }
}

void release(portleConnection* c)
{
    if (c->file)
        std::fclose(c->file);
    if (c->bodyOwned)
        std::free(const_cast<char*>(c->body));
    std::free(c);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // the date parser complains with printf, which the station sends to its log
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    theFixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    portleServer* server = theFixture().server;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) != 0)
        return 0;
    const int client = ends[0];
    portleConnection* c = static_cast<portleConnection*>(std::calloc(1, sizeof(portleConnection)));
    portle_initConnection(c, ends[1]);

    std::size_t sent = 0;
    bool halfClosed = false;
    char scratch[65536];
    pthread_mutex_lock(&server->lock);
    while (c->state != portleClosing) {
        if (sent < size) {
            const ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                sent = size;
        }
        if (sent == size && !halfClosed) {
            ::shutdown(client, SHUT_WR);
            halfClosed = true;
        }
        step(server, c);
        while (::recv(client, scratch, sizeof scratch, 0) > 0) {
        }
    }
    pthread_mutex_unlock(&server->lock);
    ::close(ends[1]);
    ::close(client);
    release(c);
    return 0;
}
