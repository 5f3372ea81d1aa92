/*
 * Runs its listeners on one thread that alternates between stepping them and sleeping in poll
 * until a socket, a pipe or a time limit wakes it. Other threads reach the listener list through
 * listenerAccess, which sends a wake byte and then takes gateLock before listenerLock. That wake
 * is needed because the runner holds listenerLock for a whole pass, sleep included. stop() sets a
 * flag that the loop reads between passes; the loop then gives the listeners a limited time to
 * close before the thread is joined.
 */
#include "base/net/http/httpServer_Runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>

#include "base/threads/stackLock.h"
#include "base/util/numberText.h"

namespace {

const unsigned char kWakeByte = 19;
const int kTimedWakeMs = 1000;
const int kShutdownPollMs = 10;

bool makePipe(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ends[0] = ends[1] = -1;
        return false;
    }
    // the read end never blocks: a byte that another thread already took must not hang anyone
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL, 0) | O_NONBLOCK);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL, 0) | O_NONBLOCK);
    return true;
}

void closeEnd(int& end) {
    if (end == -1) return;
    ::shutdown(end, SHUT_RDWR);
    ::close(end);
    end = -1;
}

// The result may be ignored: when the pipe is full, the bytes already in it keep the read end
// readable, which is all poll needs.
void writeWake(int end) {
    ssize_t written = ::write(end, &kWakeByte, 1);
    (void)written;
}

std::uint64_t steadyMillis() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

httpServer_Runner::httpServer_Runner(const httpServer_RunnerSettings& settings)
    : shutdownTimeout(settings.shutdownTimeout), idleTimeoutMs(settings.idleTimeoutMs), headDeadlineMs(settings.headDeadlineMs),
      connectionsPerAddress(settings.connectionsPerAddress), maxBodyBytes(settings.maxBodyBytes), thread(threadBody{this}) {
    // Both pipes must exist before the thread starts, since its first pass already polls their
    // read ends. A throwing constructor skips the destructor, so each failure path closes them by
    // hand; ends still at -1 are skipped.
    if (!makePipe(donePipe)) throw std::runtime_error("httpServer_Runner error creating 'done' pipe");
    if (!makePipe(unlockPipe)) {
        closePipes();
        throw std::runtime_error("httpServer_Runner error creating 'unlock' pipe");
    }
    try {
        thread.start("http");
    } catch (...) {
        closePipes();
        throw;
    }
}

httpServer_Runner::~httpServer_Runner() {
    stop();
    closePipes();
    listeners.clear();
}

void httpServer_Runner::stop() {
    if (stopped) return;
    stopped = true;
    // This byte is never read back, so the done pipe stays readable. Should the runner wake and
    // still find done false, its next poll returns at once and the following round sees the flag.
    writeWake(donePipe[1]);
    {
        stackLock guard(doneLock);
        done = true;
    }
    thread.join();
}

void httpServer_Runner::closePipes() {
    closeEnd(donePipe[0]);
    closeEnd(donePipe[1]);
    closeEnd(unlockPipe[0]);
    closeEnd(unlockPipe[1]);
}

int httpServer_Runner::passTimeoutMs() const {
    bool timed = false;
    auto due = std::chrono::steady_clock::time_point::max();
    for (const auto& listener : listeners) {
        if (listener->wantsTimedWake()) timed = true;
        due = std::min(due, listener->nextWake());
    }
    // Without a listener to time, only sockets and the wake pipes end the sleep. Due times are
    // ignored here, so wantsTimedWake() must be true whenever nextWake() matters.
    if (!timed) return -1;
    // The regular wake comes after a second, or sooner with a shorter idle timeout: 60000 gives
    // 1000, 250 gives 250, and 0 is raised to 1 so that the loop does not spin.
    int timeout = static_cast<int>(std::min<std::uint32_t>(kTimedWakeMs, std::max<std::uint32_t>(idleTimeoutMs, 1)));
    if (due != std::chrono::steady_clock::time_point::max()) {
        // a deadline or a held answer before the next regular wake; one millisecond late rather than early
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count() + 1;
        // With 40.6 ms left the cast yields 40 and the sum is 41. A due time 5 ms past gives -4
        // and is clamped to 0, because a negative timeout would make poll wait without limit.
        timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(timeout, left)));
    }
    return timeout;
}

int httpServer_Runner::serve() {
    for (;;) {
        {
            stackLock guard(doneLock);
            if (done) break;
        }
        try {
            stackLock guard(listenerLock);
            trigger waits;
            waits.readSockets = {donePipe[0], unlockPipe[0]};
            stepObjectList(listeners, waits);
            waitForSockets(waits, passTimeoutMs());
        } catch (...) {
            // a failed pass (out of memory, say) must not end the server; the next one tries again
        }
        // lets a caller of the unlock protocol in between two passes
        stackLock gate(gateLock);
    }
    shutdownPhase();
    return 0;
}

void httpServer_Runner::shutdownPhase() {
    try {
        {
            stackLock guard(listenerLock);
            for (auto& listener : listeners) listener->shutdown();
        }
        const std::uint64_t start = steadyMillis();
        // The setting is in microseconds, so 5000000 allows 5000 ms; a value under 1000 divides to
        // 0 and the loop is not entered.
        while (steadyMillis() - start < shutdownTimeout / 1000) {
            stackLock guard(listenerLock);
            trigger waits;
            stepObjectList(listeners, waits);
            if (listeners.empty()) break;
            // The wake pipes are left out here: the unread byte in the done pipe would end every
            // poll at once and turn this loop into a spin.
            waitForSockets(waits, kShutdownPollMs);
        }
    } catch (...) {
        // whatever is left is released by the destructor
    }
}

int httpServer_Runner::waitForSockets(const trigger& waits, int timeoutMs) {
    // poll, not select: descriptors of 1024 and above are watched like any other
    std::map<socketOps::tSOCKET, short> wanted;
    for (socketOps::tSOCKET s : waits.readSockets) {
        // The map merges a socket's wishes into one entry: listed for both reading and writing, it
        // ends up with POLLIN | POLLOUT.
        if (s >= 0) wanted[s] |= POLLIN;
    }
    for (socketOps::tSOCKET s : waits.writeSockets) {
        if (s >= 0) wanted[s] |= POLLOUT;
    }
    // no event asked for: poll still reports a reset or an error
    for (socketOps::tSOCKET s : waits.watchSockets) {
        if (s >= 0) wanted[s] |= 0;
    }
    std::vector<pollfd> watched;
    watched.reserve(wanted.size());
    for (const auto& entry : wanted) watched.push_back(pollfd{entry.first, entry.second, 0});
    return ::poll(watched.data(), static_cast<nfds_t>(watched.size()), timeoutMs);
}

// The order matters. The byte ends a running poll; gateLock, taken before waiting for
// listenerLock, stops the runner at the end of its pass, so it cannot retake listenerLock ahead of
// this thread. The runner never holds both locks at once, so the two sides cannot deadlock.
httpServer_Runner::listenerAccess::listenerAccess(httpServer_Runner& runner) : m_runner(runner) {
    writeWake(m_runner.unlockPipe[1]);
    m_runner.gateLock.lock();
    m_runner.listenerLock.lock();
    unsigned char wake = 0;
    // Takes back one wake byte now that the runner is held off; left in the pipe, it would end the
    // next poll for nothing.
    ssize_t got = ::read(m_runner.unlockPipe[0], &wake, 1);
    (void)got;
}

httpServer_Runner::listenerAccess::~listenerAccess() {
    try {
        m_runner.listenerLock.unlock();
        m_runner.gateLock.unlock();
    } catch (...) {
        // an unlock only fails on a misused mutex
    }
}

bool httpServer_Runner::findListener(const socketOps::endpoint& where, std::size_t& position) const {
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (listeners[i]->endpoint() == where) {
            position = i;
            return true;
        }
    }
    return false;
}

bool httpServer_Runner::hasListener(const socketOps::endpoint& where) {
    listenerAccess access(*this);
    std::size_t position = 0;
    return findListener(where, position);
}

void httpServer_Runner::addListener(httpServer_ListenerPtr listener) {
    listenerAccess access(*this);
    std::size_t position = 0;
    if (findListener(listener->endpoint(), position)) {
        throw std::logic_error(
            "void httpServer_Runner::addListener(refPtr<refCountedTimeSlicer<httpServer_SocketListener, trigger> >) -  Listener for " +
            socketOps::endpointText(listener->endpoint()) + " already exists");
    }
    // The listener joins the list only after recreateSocket() has succeeded: if the port cannot be
    // bound, the exception leaves the list as it was.
    listener->setIdleTimeoutMs(idleTimeoutMs);
    listener->setHeadDeadlineMs(headDeadlineMs);
    listener->setConnectionsPerAddress(connectionsPerAddress);
    listener->setMaxBodyBytes(maxBodyBytes);
    listener->recreateSocket();
    listeners.push_back(listener);
}

void httpServer_Runner::removeListener(httpServer_ListenerPtr listener) {
    listenerAccess access(*this);
    auto it = std::find(listeners.begin(), listeners.end(), listener);
    if (it == listeners.end()) {
        throw std::logic_error(
            "void httpServer_Runner::removeListener(refPtr<refCountedTimeSlicer<httpServer_SocketListener, trigger> >) -  Listener for " +
            socketOps::endpointText(listener->endpoint()) + " does not exist");
    }
    (*it)->closeSocket();
    listeners.erase(it);
}

void httpServer_Runner::removeListener(const socketOps::endpoint& where) {
    listenerAccess access(*this);
    std::size_t position = 0;
    if (!findListener(where, position)) {
        throw std::logic_error("void httpServer_Runner::removeListener(const socketOps::endpoint&) -  Listener for " +
                               socketOps::endpointText(where) + " does not exist");
    }
    // Closed explicitly because a caller may still hold the handle from createListener(); erasing
    // the entry alone might then leave the port open.
    listeners[position]->closeSocket();
    listeners.erase(listeners.begin() + static_cast<std::ptrdiff_t>(position));
}

httpServer_ListenerPtr httpServer_Runner::createListener(const socketOps::endpoint& where, const std::vector<std::string>& whiteList,
                                                         const std::vector<std::string>& blackList) {
    httpServer_ListenerPtr listener(new httpServer_Listener(where, whiteList, blackList));
    addListener(listener);
    thread.setName("http:" + std::to_string(where.port));
    return listener;
}

httpServer_ListenerPtr httpServer_Runner::createListener(int port, const std::string& address, const std::vector<std::string>& whiteList,
                                                         const std::vector<std::string>& blackList) {
    return createListener(socketOps::endpoint(address, port), whiteList, blackList);
}

httpServer_ListenerPtr makeListener(httpServer_Runner& runner, int port, const std::string& address,
                                    const std::vector<std::string>& allowList, const std::vector<std::string>& denyList) {
    return runner.createListener(port, address, allowList, denyList);
}
