#pragma once
// A loopback HTTP server with a handler of every kind, and a raw client for it.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/net/http/httpServer_Runner.h"
#include "base/net/sockets/socketOps.h"
#include "tests/support/tempFolder.h"

namespace httpTest {

const char* const kFileBody = "file body\n";
// Reaches the handler as request->code. The tests spell this value and the handover one out as
// literals in their expected texts (code=7, code=55), so change both places together.
const std::int64_t kAppCode = 7;
const std::int64_t kHandoverCode = 55;

struct serverOptions {
    std::uint32_t idleTimeoutMs = 60000;
    std::uint32_t headDeadlineMs = 10000;
    std::size_t connectionsPerAddress = 0;
    httpHeadCheck headCheck;
    // Microseconds, unlike the millisecond fields around it: the default is 5 seconds.
    std::uint32_t shutdownTimeoutUs = 5000000;
    std::vector<std::string> whiteList;
    std::vector<std::string> blackList;
    int answerDelayMs = 0; // how long the application thread sits on a request
};

// Describes a request the way the application sees it, so clients can check every field.
inline std::string describe(httpServer_RequestEntry& request) {
    // The parameters come out decoded: x=1&y&z=%41+b is described as x=1&y=&z=A+b. Each pair adds
    // at least its "=", so a non-empty string reliably means that a separator is due; the ":" does
    // the same for the headers below.
    std::string params;
    for (const auto& pair : request.parameters()) {
        if (!params.empty()) params += "&";
        params += pair.first.toStdString() + "=" + pair.second.toStdString();
    }
    std::string headers;
    for (const auto& header : request.headers) {
        if (!headers.empty()) headers += "|";
        headers += header.first + ":" + header.second;
    }
    return "code=" + std::to_string(request.code) + "\nmethod=" + request.method + "\npath=" + request.path +
           "\nversion=" + request.version + "\nparams=" + params + "\nheaders=" + headers + "\nbody=" + request.body();
}

class testServer {
public:
    explicit testServer(const serverOptions& options = serverOptions()) : m_options(options) {
        m_folder.write("page.txt", kFileBody);
        m_folder.write("empty.txt", "");

        httpServer_RunnerSettings settings;
        settings.idleTimeoutMs = options.idleTimeoutMs;
        settings.headDeadlineMs = options.headDeadlineMs;
        settings.connectionsPerAddress = options.connectionsPerAddress;
        settings.shutdownTimeout = options.shutdownTimeoutUs;
        m_runner.reset(new httpServer_Runner(settings));
        // Port 0 lets the system pick a free port, which is read back through localAddress, so
        // servers in parallel test runs do not collide.
        m_listener = m_runner->createListener(socketOps::endpoint("127.0.0.1", 0), options.whiteList, options.blackList);
        socketOps::endpoint local;
        m_listener->localAddress(local);
        m_port = local.port;
        if (options.headCheck) m_listener->setHeadCheck(options.headCheck);

        m_listener->addApplicationPath("/app", kAppCode);
        m_listener->addContentPath("/content", "text/plain", "hello");
        m_listener->addFilePath("/file", "text/plain", uniString::utf8(m_folder.file("page.txt")));
        m_listener->addFilePath("/empty", "text/plain", uniString::utf8(m_folder.file("empty.txt")));
        m_listener->addFilePath("/missing", "text/plain", uniString::utf8(m_folder.file("none.txt")));
        // The call counter is shared by all connections: odd calls refuse and even calls answer. A
        // lone client is refused once and then served, while with concurrent clients one may be
        // served at its first call and another refused several times.
        m_listener->addCallbackPath("/cb", [this](httpServer_RequestPtr request) {
            // not ready on the first call: the connection must ask again
            if (++m_callbackCalls % 2 == 1) return false;
            request->response() = httpOkAnswer("cb", 2, "text/plain");
            return true;
        }, 3);
        m_listener->addCallbackPath("/notready", [this](httpServer_RequestPtr request) {
            // not ready until the test lets it be (or a watchdog does, so that no run hangs)
            ++m_notReadyCalls;
            // The 20 seconds count from the construction of the server, not from the request.
            if (!m_ready && std::chrono::steady_clock::now() - m_started < std::chrono::seconds(20)) return false;
            request->response() = httpOkAnswer("ready", 5, "text/plain");
            return true;
        }, 4);
        // The handler owns the socket from here on and has to close it; that close is what ends
        // the client's readAll.
        m_listener->addHandoverPath("/handover", [](httpServer_RequestPtr request, socketOps::tSOCKET s) {
            const std::string text = "HANDED code=" + std::to_string(request->code) + "\n";
            ssize_t sent = ::send(s, text.data(), text.size(), MSG_NOSIGNAL);
            (void)sent;
            socketOps::closeSocket(s);
        }, kHandoverCode);

        // Started last, because the thread uses m_listener as soon as it runs.
        m_application = std::thread([this]() { answerRequests(); });
    }

    ~testServer() {
        // The thread is joined first, since it reads m_listener without a lock. The runner then
        // goes while the folder with its files still exists.
        stopApplication();
        m_listener = httpServer_ListenerPtr();
        m_runner.reset();
    }

    int port() const { return m_port; }
    httpServer_Runner& runner() { return *m_runner; }
    httpServer_ListenerPtr listener() { return m_listener; }
    int callbackCalls() const { return m_callbackCalls; }
    long notReadyCalls() const { return m_notReadyCalls; }
    void makeReady() { m_ready = true; }
    // the most bytes one connection has held at a time
    std::size_t peakConnectionBytes() { return m_listener->peakConnectionBytes(); }
    void stopApplication() {
        m_stop = true;
        // The joinable check lets a test call this early and the destructor call it again.
        if (m_application.joinable()) m_application.join();
    }
    // destroys the runner now, as its owner's destructor would
    void destroyRunner() {
        // Call stopApplication first, or the application thread would use the listener pointer
        // while it is cleared here. Afterwards listener() returns null.
        m_listener = httpServer_ListenerPtr();
        m_runner.reset();
    }

private:
    void answerRequests() {
        while (!m_stop) {
            // The wait is bounded so that m_stop is looked at again even when no request arrives.
            if (!m_listener->requestEvent().waitFor(20)) continue;
            // one signal may stand for several requests
            while (httpServer_RequestPtr request = m_listener->popRequest()) {
                if (m_options.answerDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(m_options.answerDelayMs));
                request->setResponse(describe(*request), "text/plain");
            }
        }
    }

    serverOptions m_options;
    testSupport::tempFolder m_folder; // outlives the runner that serves its files
    std::unique_ptr<httpServer_Runner> m_runner;
    httpServer_ListenerPtr m_listener;
    int m_port = 0;
    std::atomic<int> m_callbackCalls{0};
    std::atomic<long> m_notReadyCalls{0};
    std::atomic<bool> m_ready{false};
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::atomic<bool> m_stop{false};
    std::thread m_application;
};

// A blocking loopback client; every read is bounded in time.
class rawClient {
public:
    // from the source address (another loopback address stands for another client)
    explicit rawClient(int port, const char* source = nullptr) {
        m_socket = socketOps::createTCPSocket();
        // Sends small writes at once instead of holding them back until earlier data is
        // acknowledged.
        int on = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        // A failed bind leaves m_connected false, which the test sees through connected().
        if (source && socketOps::bind(m_socket, 0, source) != 0) return;
        m_connected = socketOps::connect(m_socket, "127.0.0.1", port) == 0;
    }
    ~rawClient() { close(); }
    rawClient(const rawClient&) = delete;
    rawClient& operator=(const rawClient&) = delete;

    bool connected() const { return m_connected; }
    // the server closed the connection (seen by a read, not a time-out)
    bool closed() const { return m_closed; }
    void close() { socketOps::closeAndInvalidate(m_socket); }
    // Ends the sending direction alone; answers can still be read.
    void shutdownWrite() { ::shutdown(m_socket, SHUT_WR); }
    // closes with a reset instead of an orderly end
    void reset() {
        // Lingering switched on with a time of zero makes the close drop unsent data and send a
        // reset.
        linger abort{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        close();
    }

    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // One call may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error return instead of a SIGPIPE that would end the
            // test process.
            ssize_t sent = ::send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    // everything until the server closes (or the time runs out)
    std::string readAll(int timeoutMs = 10000) {
        // Starts with what readAnswer left over. The time limit applies to each wait, not to the
        // whole read, and after a time-out m_closed stays as it was, which tells a silent server
        // from a closed one.
        std::string all = m_pending;
        m_pending.clear();
        char buffer[65536];
        while (waitReadable(timeoutMs)) {
            ssize_t got = ::recv(m_socket, buffer, sizeof(buffer), 0);
            // A receive error, such as a reset, counts as closed just like an orderly end.
            if (got <= 0) {
                m_closed = true;
                break;
            }
            all.append(buffer, static_cast<std::size_t>(got));
        }
        return all;
    }

    // true when the server closed the connection within the time
    bool closedByServer(int timeoutMs = 10000) {
        // Whatever arrives meanwhile is discarded, including bytes still pending.
        readAll(timeoutMs);
        return m_closed;
    }

    // one answer by its Content-Length; empty when none came
    std::string readAnswer(int timeoutMs = 10000) {
        char buffer[65536];
        for (;;) {
            const std::size_t headEnd = m_pending.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::size_t lengthAt = m_pending.find("Content-Length:");
                // A length found past the head belongs to a body and is not used. Without one in
                // the head, reading goes on until the close or a time-out.
                if (lengthAt != std::string::npos && lengthAt < headEnd) {
                    // 15 is the length of "Content-Length:" and 4 that of the blank line's bytes.
                    // For the text/plain answer "hello" the head ends at 58, so the total is 58 +
                    // 4 + 5 = 67.
                    const std::size_t total = headEnd + 4 + std::strtoul(m_pending.c_str() + lengthAt + 15, nullptr, 10);
                    if (m_pending.size() >= total) {
                        std::string answer = m_pending.substr(0, total);
                        m_pending.erase(0, total);
                        return answer;
                    }
                }
            }
            // A partial answer stays in m_pending, so a later call can complete it.
            if (!waitReadable(timeoutMs)) return std::string();
            ssize_t got = ::recv(m_socket, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                m_closed = true;
                return std::string();
            }
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    bool waitReadable(int timeoutMs) {
        pollfd p{m_socket, POLLIN, 0};
        // A hang-up or socket error also makes poll return 1; the recv that follows then reports
        // it.
        return ::poll(&p, 1, timeoutMs) == 1;
    }

    socketOps::tSOCKET m_socket = socketOps::invalidSocket;
    bool m_connected = false;
    bool m_closed = false;
    // Bytes received but not yet returned, possibly the start of the next answer.
    std::string m_pending;
};

// Spells the server's success answer exactly, including header order and the missing space after
// each colon, because tests compare whole strings.
inline std::string contentAnswer(const std::string& type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type:" + type + "\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace httpTest
