/*
 * Runs an accept and step loop on one thread over non-blocking sockets. Each pass() steps the
 * connections, removes those that asked for close, sleeps in ppoll() on what the rest want, then
 * accepts at most one new connection. A stop reaches the sleeping loop through a byte in the stop
 * pipe. A place taken with tryAdmit() must be given back once with release(), either by
 * closeConnection() or on the failing exits of checkForNewConnections(). m_connections has no
 * lock, so no other thread may touch it while run() is active.
 */
#include "inputs/listener/microServer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "base/net/guard/evictionPick.h"
#include "base/net/sockets/socketOps.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/thread.h"
#include "base/util/numberText.h"
#include "inputs/listener/listenerLog.h"

namespace {

const char* const tag = "[MICROSERVER] ";
const char stopByte = 0x13;

void closeConnectionSocket(int socket)
{
    if (socket != -1)
        socketOps::closeSocket(socket);
}

// accept() failures that only say "nothing now": the process or the system is short of descriptors
// or memory, and a retry at once would fail the same way
bool isResourceShortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

microServer::microServer(int port, int selectCapSeconds, const std::string& bindAddress, std::size_t perAddress)
    : m_port(port), m_selectCapSeconds(selectCapSeconds),
      m_perAddress(perAddress > 0 ? std::make_unique<addressLimit>(perAddress) : nullptr)
{
    openListeningSocket(bindAddress);
    // Non-blocking, so that wakeLoop() does not hang on a full pipe.
    if (::pipe2(m_stopPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        // No destructor runs for an object whose constructor throws, so the listening socket is
        // closed by hand.
        socketOps::closeAndInvalidate(m_listenSocket);
        throw std::runtime_error(std::string("microServer") + " error creating stop signal pipe");
    }
    m_stopWake = std::make_unique<stopWakeRegistration>([this] { wakeLoop(); });
}

void microServer::openListeningSocket(const std::string& bindAddress)
{
    listenerLog().info(std::string(tag) + "Listening for connection on port " + toString(m_port));
    try {
        m_listenSocket = socketOps::createTCPSocketTHROW();
        // SO_REUSEADDR has to be set before the bind; it lets a restarted process take the port
        // while old connections are still in TIME_WAIT.
        const int on = 1;
        ::setsockopt(m_listenSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::fcntl(m_listenSocket, F_SETFD, FD_CLOEXEC);
        socketOps::bindTHROW(m_listenSocket, m_port, bindAddress);
        socketOps::listenTHROW(m_listenSocket, listenBacklog);
        // checkForNewConnections() calls accept() without knowing whether a peer is waiting; on a
        // blocking socket that would hold up every connection.
        socketOps::setNonblockTHROW(m_listenSocket, true);
        // With port 0 the system has chosen by now, and m_port takes the real number for port(),
        // the thread name and later log lines.
        if (m_port == 0) {
            std::string address;
            socketOps::localAddressTHROW(m_listenSocket, address, m_port);
        }
    } catch (const std::exception& failure) {
        socketOps::closeAndInvalidate(m_listenSocket);
        throw std::runtime_error("Error opening port " + toString(m_port) + " because " + failure.what());
    }
}

microServer::~microServer()
{
    // Dropped before the pipe is closed, so that a process stop no longer calls wakeLoop() on it.
    m_stopWake.reset();
    wakeLoop();
    for (connection& c : m_connections) {
        // closeConnection() needs only the socket and the address, so the protocol may be gone by
        // then.
        c.protocol.reset();
        closeConnection(c);
    }
    m_connections.clear();
    if (m_listenSocket != -1)
        socketOps::closeAndInvalidate(m_listenSocket);
    for (int& end : m_stopPipe) {
        if (end != -1)
            ::close(end);
        end = -1;
    }
}

void microServer::wakeLoop()
{
    // Nothing drains the pipe: after the first byte every later wait() returns at once, and the
    // loop ends by its flag test.
    if (m_stopPipe[1] != -1) {
        // a full pipe already wakes the loop
        const ssize_t written = ::write(m_stopPipe[1], &stopByte, 1);
        (void)written;
    }
}

void microServer::stop()
{
    // Set before the byte is written, so a loop woken by it finds the flag.
    m_stopFlag = true;
    wakeLoop();
}

int microServer::run()
{
    // a name per port, so the listener shows apart from the other threads in top and in /proc
    const std::string name = "listen:" + toString(m_port);
    // Linux keeps 15 characters of a thread name; the longest here, "listen:65535", has 12.
    nameThisThread(name);
    while (!stopRequested() && !m_stopFlag) {
        // A pass that throws is logged and the loop goes on, so one failed admission does not end
        // the listener.
        try {
            pass();
        } catch (const std::exception& failure) {
            listenerLog().error(std::string(tag) + logEscape(failure.what()));
        } catch (...) {
            listenerLog().error(std::string(tag) + "Unknown exception.");
        }
    }
    return 0;
}

void microServer::pass()
{
    std::vector<int> readers;
    std::vector<int> writers;
    // the shortest timer asked for wins: a connection that wants to run again soon is not held up
    // by one that waits half a second
    int64_t timer = 0;
    // Erasing inside the loop below would invalidate its iterators, so finished protocols are only
    // noted there.
    std::vector<microProtocol*> finished;

    for (connection& c : m_connections) {
        const stepResult r = c.protocol->run(c.socket);
        if (r.wantClose) {
            // the peer sees the end in this pass
            closeConnection(c);
            finished.push_back(c.protocol.get());
            continue;
        }
        if (r.wantRead)
            readers.push_back(c.socket);
        if (r.wantWrite)
            writers.push_back(c.socket);
        // A timer of 0 means none so far. With 500000 from one connection and 1 from the next, 1
        // remains.
        if (r.hasTimer() && (timer == 0 || r.timerMicroseconds() < timer))
            timer = r.timerMicroseconds();
    }
    // Searched by protocol pointer because each erase shifts the indexes: with A, B, C and the
    // first two done, erasing A moves B to index 0, yet its pointer still finds it.
    for (microProtocol* done : finished) {
        auto it = m_connections.begin();
        while (it != m_connections.end() && it->protocol.get() != done)
            ++it;
        if (it == m_connections.end())
            throw std::runtime_error("Internal error. Could not delete protocol from main list.");
        m_connections.erase(it);
    }
    // Published before the sleep, so closed connections are not counted as live while wait()
    // blocks.
    m_connectionCount = m_connections.size();

    wait(readers, writers, timer);
    // A connection accepted here gets its first step at the start of the next pass, before the
    // loop sleeps again.
    checkForNewConnections();
}

void microServer::wait(const std::vector<int>& readers, const std::vector<int>& writers, int64_t timerMicroseconds)
{
    std::vector<pollfd> fds;
    fds.reserve(readers.size() + writers.size() + 2);
    fds.push_back(pollfd{m_stopPipe[0], POLLIN, 0});
    const auto now = std::chrono::steady_clock::now();
    // A peer left waiting keeps the listening socket readable, so polling it during the rest would
    // make the loop spin.
    const bool resting = now < m_acceptRestUntil;
    if (!resting)
        fds.push_back(pollfd{m_listenSocket, POLLIN, 0});
    for (int s : readers)
        fds.push_back(pollfd{s, POLLIN, 0});
    for (int s : writers)
        fds.push_back(pollfd{s, POLLOUT, 0});

    // In microseconds, where 0 stands for no bound.
    int64_t limit = timerMicroseconds;
    if (m_selectCapSeconds != -1) {
        const int64_t cap = static_cast<int64_t>(m_selectCapSeconds) * 1000000;
        // With a cap of 1 s, no timer gives 1000001, a timer of 3000000 gives 1000000 and a timer
        // of 1 stays 1.
        if (limit == 0 || limit > cap)
            limit = limit == 0 ? cap + 1 : cap;
    }
    if (resting) {
        // The cast drops the fraction, so 1 is added: 400 ns left becomes 1 and not 0, which would
        // read as no bound.
        const int64_t rest =
            std::chrono::duration_cast<std::chrono::microseconds>(m_acceptRestUntil - now).count() + 1;
        if (limit == 0 || rest < limit)
            limit = rest;
    }
    // For example, 1500000 becomes 1 s and 500000000 ns.
    timespec ts{static_cast<time_t>(limit / 1000000), static_cast<long>((limit % 1000000) * 1000)};
    // what woke the wait is not looked at: every connection is stepped in the next pass and finds
    // out by itself whether its socket is ready
    ::ppoll(fds.data(), fds.size(), limit == 0 ? nullptr : &ts, nullptr);
}

void microServer::checkForNewConnections()
{
    // Tested again here because other sockets can wake the loop during the rest.
    if (std::chrono::steady_clock::now() < m_acceptRestUntil)
        return;
    std::string peerAddress;
    int peerPort = 0;
    // One per pass; further waiting peers keep the socket readable, so the next poll returns at
    // once after the existing connections had their step.
    const int s = socketOps::accept(m_listenSocket, peerAddress, peerPort);
    if (s == -1) {
        // Saved at once, since later calls may change errno.
        const int error = errno;
        // Nothing is waiting, or only this one connection was lost, so no rest is needed.
        if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO || error == EINTR)
            return;
        m_acceptRestUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(acceptRestMilliseconds);
        const std::string why = isResourceShortage(error) ? "; no new connections for 1 s" : "";
        postRarely("accept", "Could not call accept() on socket because " + socketOps::errorText(error) + why);
        return;
    }
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    // one address may not take every place
    if (m_perAddress && !m_perAddress->tryAdmit(peerAddress)) {
        // tryAdmit() refused, so no place was taken and none is released, unlike at the exits
        // below.
        socketOps::closeSocket(s);
        postRarely("address " + peerAddress, "Port " + toString(m_port) + ": " + logEscape(peerAddress) +
                                                 " already has " + toString(m_perAddress->perAddress()) +
                                                 " connections; closed its new one");
        return;
    }
    // Comes after the address test, so a peer over its own limit cannot push out another
    // connection.
    if (m_connections.size() >= maxConnections && !makeRoom(peerAddress)) {
        socketOps::closeSocket(s);
        if (m_perAddress)
            m_perAddress->release(peerAddress);
        postRarely("full", "Port " + toString(m_port) + " already has " + toString(maxConnections) +
                               " connections; closed the one from " + logEscape(peerAddress));
        return;
    }
    try {
        socketOps::setNonblockTHROW(s, true);
        std::unique_ptr<microProtocol> protocol = createProtocol(peerAddress, peerPort);
        if (!protocol)
            throw std::runtime_error(std::string("checkForNewConnections") + " protocol object creation failure");
        m_connections.push_back(connection{std::move(protocol), s, peerAddress});
        m_connectionCount = m_connections.size();
    } catch (...) {
        // Until push_back() succeeds nothing else would close this socket or give the place back.
        // The rethrow lets run() log the reason.
        socketOps::closeSocket(s);
        if (m_perAddress)
            m_perAddress->release(peerAddress);
        throw;
    }
}

bool microServer::makeRoom(const std::string& newPeer)
{
    // the oldest first: connections are kept in their accept order
    std::vector<evictionCandidate> oldestFirst;
    oldestFirst.reserve(m_connections.size());
    for (const connection& c : m_connections)
        oldestFirst.push_back({c.peerAddress, !c.protocol->headComplete()});
    // Candidates stand at the same indexes as in m_connections, so the pick serves as an offset
    // into it.
    const std::size_t victim = pickEviction(oldestFirst);
    if (victim == noEviction)
        return false;
    const auto it = m_connections.begin() + static_cast<std::ptrdiff_t>(victim);
    it->protocol.reset();
    closeConnection(*it);
    // Erased last, because closeConnection() still reads the entry's address.
    m_connections.erase(it);
    m_connectionCount = m_connections.size();
    postRarely("full", "Port " + toString(m_port) + " is full (" + toString(maxConnections) +
                           " connections); closed the oldest one not past its login to admit the one from " +
                           logEscape(newPeer));
    return true;
}

void microServer::closeConnection(connection& c)
{
    // The -1 set below makes a second call do nothing, so a place is not given back twice.
    if (c.socket == -1)
        return;
    closeConnectionSocket(c.socket);
    c.socket = -1;
    if (m_perAddress)
        m_perAddress->release(c.peerAddress);
}

void microServer::postRarely(const std::string& key, const std::string& text)
{
    uint64_t count = 0;
    // Each key has its own limit; refusals and evictions share "full", so one can hold back the
    // other's line.
    if (!m_rareLines.note(key, std::chrono::steady_clock::now(), count))
        return;
    const std::string held = count > 1 ? " (" + countedLine::sinceLastLine(count) + ")" : "";
    listenerLog().error(std::string(tag) + text + held);
}
