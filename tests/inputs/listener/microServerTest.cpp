// The listener: closes in the pass a protocol asks it to, honours the timers asked for, stops at once,
// holds at most its share of connections whatever the descriptor numbers, and rests when accept()
// runs short of descriptors.

#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/util/stopFlag.h"
#include "inputs/listener/listenerLog.h"
#include "inputs/listener/microServer.h"
#include "tests/inputs/listener/loopbackPeer.h"
#include "tests/support/channelCapture.h"
#include "tests/support/waitUntil.h"

namespace {

using namespace listenerTests;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// what the fake protocols of one listener share with the test
struct probe {
    // The counters are atomic because the protocols change them on the listener's thread while the
    // test thread polls them.
    std::atomic<int> made{0};
    std::atomic<int> deleted{0};
    std::atomic<int> steps{0};
    // what every protocol answers to headComplete()
    std::atomic<bool> headsComplete{true};
};

using behaviour = std::function<stepResult(int socket, int step)>;

// Keeps only a reference to the probe, so a test declares its probe before the listener: the
// destructor still counts there when the listener deletes its connections.
class fakeProtocol : public microProtocol {
public:
    fakeProtocol(probe& p, behaviour b) : m_probe(p), m_behaviour(std::move(b)) { ++m_probe.made; }
    ~fakeProtocol() override { ++m_probe.deleted; }
    stepResult run(int socket) override
    {
        ++m_probe.steps;
        // The behaviour gets the connection's own step number, 0 on the first call, while the
        // probe's steps adds up the calls of all protocols that share it.
        return m_behaviour(socket, m_step++);
    }
    bool headComplete() const override { return m_probe.headsComplete; }

private:
    probe& m_probe;
    behaviour m_behaviour;
    int m_step = 0;
};

class fakeListener : public microServer {
public:
    // Port 0 lets the system choose a free port, which the tests read back with port(). A
    // perAddress of 0 lets one address fill all 64 places, as the tests of a full listener need.
    fakeListener(probe& p, behaviour b, int cap, std::size_t perAddress = 0)
        : microServer(0, cap, "127.0.0.1", perAddress), m_probe(p), m_behaviour(b)
    {
    }

protected:
    std::unique_ptr<microProtocol> createProtocol(const std::string&, int) override
    {
        // Each connection gets its own copy of the behaviour, so what connections are to share
        // must be captured by reference or sit in the probe.
        return std::make_unique<fakeProtocol>(m_probe, m_behaviour);
    }

private:
    probe& m_probe;
    behaviour m_behaviour;
};

// the listener on its own thread, stopped and joined at the end
class running {
public:
    running(probe& p, behaviour b, int cap = 1, std::size_t perAddress = 0)
        : listener(p, std::move(b), cap, perAddress), thread([this] { listener.run(); })
    {
    }
    // Stops before joining, or the join would wait for a loop that nobody ends. The joinable()
    // check is for a test that has already joined the thread itself; a std::thread destroyed while
    // joinable would terminate the process.
    ~running()
    {
        listener.stop();
        if (thread.joinable())
            thread.join();
    }
    // The listener must stay declared before the thread: members are built in this order, so the
    // thread starts on a finished listener.
    fakeListener listener;
    std::thread thread;
};

// Never reads and never asks for close, so a connection with this behaviour ends only when the
// listener ends it.
stepResult readForever(int, int) { return stepResult::waitForRead(); }

double secondsSince(steady_clock::time_point start)
{
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

TEST(MicroServer, ThePeerSeesTheEndInThePassThatAsksForClose)
{
    probe p;
    // reads one byte, then asks for close; a listener that closed only after its next wait would keep
    // the peer waiting for the one-second cap
    running r(p, [](int socket, int) {
        char byte;
        // Only a byte that was read asks for close; nothing there yet, or the peer's end, goes on
        // waiting.
        return ::recv(socket, &byte, 1, MSG_DONTWAIT) == 1 ? stepResult::close() : stepResult::waitForRead();
    });
    const int peer = connectLoopback(r.listener.port());
    ASSERT_TRUE(testSupport::waitUntil([&] { return p.made.load() == 1; }, milliseconds(5000)));
    // The clock starts only once the listener counts the connection, so the time to connect and
    // accept is not measured.
    ASSERT_TRUE(testSupport::waitUntil([&] { return r.listener.connectionCount() == 1; }, milliseconds(5000)));
    const auto start = steady_clock::now();
    sendAll(peer, "x");
    bool ended = false;
    receiveUntilEnd(peer, 2000, ended);
    EXPECT_TRUE(ended);
    // Half a second lies well below the one-second cap: a close put off to the next wakeup would
    // take about a second and fail here.
    EXPECT_LT(secondsSince(start), 0.5);
    // Polled, because the peer can see the end of the connection a moment before the destructor
    // has counted on the other thread.
    EXPECT_TRUE(testSupport::waitUntil([&] { return p.deleted.load() == 1; }, milliseconds(2000)));
    ::close(peer);
}

TEST(MicroServer, StopEndsTheLoopAtOnceAndDeletionEndsTheConnections)
{
    const struct {
        const char* how;
        bool processStop;
    } cases[] = {{"stop()", false}, {"process stop", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        probe p;
        int peer = -1;
        {
            // without a cap only the stop can end the wait
            auto r = std::make_unique<running>(p, readForever, -1);
            peer = connectLoopback(r->listener.port());
            ASSERT_TRUE(testSupport::waitUntil([&] { return r->listener.connectionCount() == 1; }, milliseconds(5000)));
            // Taken before the stop, so that the check below can allow one further step and no
            // more: a loop that went on stepping after the stop would exceed it.
            const int stepsBefore = p.steps.load();
            const auto start = steady_clock::now();
            if (c.processStop)
                setStopRequested(true);
            else
                r->listener.stop();
            r->thread.join();
            EXPECT_LT(secondsSince(start), 1.5);
            EXPECT_EQ(p.deleted.load(), 0) << "the connection lives until the listener is deleted";
            EXPECT_LE(p.steps.load(), stepsBefore + 1);
            // Runs the destructor of running, which calls stop() a second time, skips the join
            // already done and then deletes the listener with its connection.
            r.reset();
            // The flag belongs to the whole process, so it is cleared before the next listener
            // runs, in this test or a later one.
            setStopRequested(false);
        }
        // Needs no polling: the listener was deleted on this very thread, so the count is final.
        EXPECT_EQ(p.deleted.load(), 1);
        bool ended = false;
        receiveUntilEnd(peer, 2000, ended);
        EXPECT_TRUE(ended);
        ::close(peer);
    }
}

TEST(MicroServer, TheShortestTimerAskedForWins)
{
    std::atomic<int> quickSteps{0};
    std::atomic<int> slowSteps{0};
    // no cap: without the timers nothing would wake the listener
    class twoTimers : public microServer {
    public:
        twoTimers(std::atomic<int>& q, std::atomic<int>& s) : microServer(0, -1, "127.0.0.1"), m_quick(q), m_slow(s) {}

    protected:
        std::unique_ptr<microProtocol> createProtocol(const std::string&, int) override
        {
            // The first connection made gets the slow timer and the second the quick one, so the
            // test must see the first counted before it opens the second.
            probe& p = m_made++ == 0 ? m_slowProbe : m_quickProbe;
            std::atomic<int>& count = &p == &m_slowProbe ? m_slow : m_quick;
            const bool isSlow = &p == &m_slowProbe;
            return std::make_unique<fakeProtocol>(p, [&count, isSlow](int, int) {
                ++count;
                // The slow protocol asks for 0 s and 500000 us, half a second; the quick one asks
                // to run again after 1 us.
                return isSlow ? stepResult::timer(0, 500000) : stepResult::runAgainSoon();
            });
        }

    private:
        std::atomic<int>& m_quick;
        std::atomic<int>& m_slow;
        probe m_slowProbe;
        probe m_quickProbe;
        int m_made = 0;
    };
    twoTimers listener(quickSteps, slowSteps);
    std::thread t([&] { listener.run(); });
    const int first = connectLoopback(listener.port());
    ASSERT_TRUE(testSupport::waitUntil([&] { return listener.connectionCount() == 1; }, milliseconds(5000)));
    // the half-second timer alone: each wait lasts at most half a second
    slowSteps = 0;
    std::this_thread::sleep_for(milliseconds(1600));
    const int alone = slowSteps.load();
    // 1600 ms hold three full waits of 500 ms, so at least 3 steps are due. The upper bound of 5
    // leaves room for a step at the edges, but a spinning loop would count far more.
    EXPECT_GE(alone, 3);
    EXPECT_LE(alone, 5) << "the timer is a wait, not a spin";
    const int second = connectLoopback(listener.port());
    ASSERT_TRUE(testSupport::waitUntil([&] { return listener.connectionCount() == 2; }, milliseconds(5000)));
    quickSteps = 0;
    std::this_thread::sleep_for(milliseconds(500));
    // Were the listener to sleep for the slow timer, the quick protocol would get about one step
    // in these 500 ms instead of more than 20.
    EXPECT_GT(quickSteps.load(), 20) << "the 1 us timer is not held up by the 500 ms one";
    listener.stop();
    t.join();
    ::close(first);
    ::close(second);
}

// descriptors of the test process, closed at the end
struct descriptors {
    std::vector<int> list;
    ~descriptors()
    {
        // An entry of -1 is allowed: close() then fails with EBADF and touches nothing, so a test
        // can close a descriptor early and mark it so.
        for (int d : list)
            ::close(d);
    }
};

TEST(MicroServer, HoldsAtMostItsShareOfConnectionsAboveDescriptor1024)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The filler takes the numbers up to 1030, and 1100 clients and 64 accepted sockets come on
    // top, some 2200 in all.
    if (limit.rlim_max < 4096)
        GTEST_SKIP() << "needs 4096 descriptors";
    const rlimit before = limit;
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    descriptors filler;
    // the listener's sockets come above 1024, where a select() set would be written out of bounds
    while (true) {
        // dup() returns the lowest free number, so once it has returned 1030 or more there is no
        // gap left below and every later socket gets a higher number.
        const int d = ::dup(0);
        ASSERT_GE(d, 0);
        filler.list.push_back(d);
        if (d >= 1030)
            break;
    }
    testSupport::channelCapture log(listenerLog());
    probe p;
    // Declared outside the inner block, so the peers stay open until the listener is gone and no
    // place is freed by a client leaving.
    descriptors clients;
    {
        running r(p, readForever);
        const int total = 1100;
        // one peer at a time, each until the listener has dealt with it: a flood would overflow the
        // accept queue, whose dropped handshakes leave peers that never learn anything
        int ended = 0;
        for (int i = 0; i < total; ++i) {
            const int s = connectLoopback(r.listener.port());
            clients.list.push_back(s);
            if (i < 64) {
                // Each of the first 64 peers must get a protocol before the next one connects.
                ASSERT_TRUE(testSupport::waitUntil([&] { return p.made.load() == i + 1; }, milliseconds(5000))) << i;
                continue;
            }
            bool end = false;
            receiveUntilEnd(s, 5000, end);
            // From the 65th peer on, the listener must end the connection itself; a peer left
            // waiting in silence for 5 seconds fails the test.
            ASSERT_TRUE(end) << "peer " << i << " was neither kept nor closed";
            ++ended;
        }
        EXPECT_EQ(ended, total - 64);
        EXPECT_EQ(r.listener.connectionCount(), 64u);
        EXPECT_EQ(p.made.load(), 64);
        // The 1100 - 64 = 1036 refusals share one log line.
        EXPECT_EQ(log.matching("already has 64 connections").size(), 1u) << "the refusals are logged once a minute";
    }
    EXPECT_EQ(p.deleted.load(), 64);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST(MicroServer, AFullListenerClosesTheOldestConnectionStillBeforeItsHead)
{
    testSupport::channelCapture log(listenerLog());
    probe p;
    // Set before the first peer connects, so that every connection counts as one still before its
    // head and may be closed for a newcomer.
    p.headsComplete = false;
    descriptors clients;
    running r(p, readForever);
    for (int i = 0; i < 64; ++i) {
        clients.list.push_back(connectLoopback(r.listener.port()));
        // Waiting for each protocol fixes the order of arrival, so clients.list[i] is the oldest
        // connection left after i closings.
        ASSERT_TRUE(testSupport::waitUntil([&] { return p.made.load() == i + 1; }, milliseconds(5000))) << i;
    }
    // three more: each takes the place of the oldest one
    for (int i = 0; i < 3; ++i) {
        clients.list.push_back(connectLoopback(r.listener.port()));
        bool end = false;
        // The 65th peer costs entry 0 its place, the 66th entry 1 and the 67th entry 2.
        receiveUntilEnd(clients.list[static_cast<std::size_t>(i)], 5000, end);
        EXPECT_TRUE(end) << "the oldest peer " << i << " was not closed";
    }
    ASSERT_TRUE(testSupport::waitUntil([&] { return p.made.load() == 67; }, milliseconds(5000)));
    // 67 protocols made less 3 deleted leave the 64 places full.
    EXPECT_EQ(r.listener.connectionCount(), 64u);
    EXPECT_EQ(p.deleted.load(), 3);
    bool end = false;
    // Nothing should arrive here, so the call runs its full 200 ms before it reports that the
    // fourth peer is still connected.
    receiveUntilEnd(clients.list[3], 200, end);
    EXPECT_FALSE(end) << "only as many as were needed were closed";
    EXPECT_EQ(log.matching("closed the oldest one not past its login").size(), 1u) << "one line a minute";

    // once every head is complete, the newcomer is the one turned away
    p.headsComplete = true;
    clients.list.push_back(connectLoopback(r.listener.port()));
    receiveUntilEnd(clients.list.back(), 5000, end);
    EXPECT_TRUE(end);
    // Still 67: the refused newcomer never got a protocol.
    EXPECT_EQ(p.made.load(), 67);
}

TEST(MicroServer, AFloodFillingTheListenerClosesItsOwnConnectionsNotALoneClientsLogin)
{
    probe p;
    p.headsComplete = false;
    descriptors clients;
    running r(p, readForever);
    // the oldest connection of all, still logging in
    const int lone = connectLoopback(r.listener.port(), false, "127.0.0.1");
    clients.list.push_back(lone);
    ASSERT_TRUE(testSupport::waitUntil([&] { return p.made.load() == 1; }, milliseconds(5000)));
    std::vector<int> flood;
    // Counting from 1 makes room for the lone client: with a limit of 64 the loop opens 66
    // connections, 67 with the lone one, three too many.
    for (std::size_t i = 1; i < microServer::maxConnections + 3; ++i) {
        flood.push_back(connectLoopback(r.listener.port(), false, "127.0.0.2"));
        clients.list.push_back(flood.back());
    }
    // the three past the limit took the places of the flood's three oldest
    for (std::size_t i = 0; i < 3; ++i) {
        bool end = false;
        receiveUntilEnd(flood[i], 5000, end);
        EXPECT_TRUE(end) << "the flood's peer " << i << " was not closed";
    }
    ASSERT_TRUE(testSupport::waitUntil([&] { return p.made.load() == 67; }, milliseconds(5000)));
    bool end = false;
    // By age alone this connection would have been the first to go, so its survival shows that the
    // address counts in the choice.
    receiveUntilEnd(lone, 200, end);
    EXPECT_FALSE(end) << "the lone client was closed for the flood";
    EXPECT_EQ(r.listener.connectionCount(), microServer::maxConnections);
}

// reads until the peer ends its side, then asks for close
stepResult closesAtThePeersEnd(int socket, int)
{
    char byte;
    const ssize_t n = ::recv(socket, &byte, 1, MSG_DONTWAIT);
    // recv() returns 0 when the peer has closed. EAGAIN and EWOULDBLOCK only mean that nothing has
    // arrived yet; any other error closes too, as waiting for more would be pointless.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        return stepResult::close();
    return stepResult::waitForRead();
}

TEST(MicroServer, OneAddressHoldsAtMostItsShare)
{
    testSupport::channelCapture log(listenerLog());
    probe p;
    descriptors clients;
    // The cap is 1 and one address may hold 2 connections. The behaviour has to notice a peer's
    // close, or the place could never be given back.
    running r(p, closesAtThePeersEnd, 1, 2);
    const int port = r.listener.port();
    for (int i = 0; i < 2; ++i)
        clients.list.push_back(connectLoopback(port, false, "127.0.0.2"));
    ASSERT_TRUE(testSupport::waitUntil([&] { return p.made.load() == 2; }, milliseconds(5000)));
    // the third and fourth from that address are closed at once; another address is served
    for (int i = 0; i < 2; ++i) {
        clients.list.push_back(connectLoopback(port, false, "127.0.0.2"));
        bool end = false;
        receiveUntilEnd(clients.list.back(), 5000, end);
        EXPECT_TRUE(end) << "a connection past the share was kept";
    }
    clients.list.push_back(connectLoopback(port, false, "127.0.0.3"));
    ASSERT_TRUE(testSupport::waitUntil([&] { return p.made.load() == 3; }, milliseconds(5000)));
    // a place given back is the address's again
    ::close(clients.list[0]);
    // The number is free for the system to hand out again, so the list must forget it or its
    // destructor could close someone else's descriptor.
    clients.list[0] = -1;
    bool end = false;
    // The listener learns of the close in a pass of its own, so early attempts may still be
    // refused. An attempt counts as kept when 300 ms pass without the connection ending.
    ASSERT_TRUE(testSupport::waitUntil([&] {
        const int s = connectLoopback(port, false, "127.0.0.2");
        clients.list.push_back(s);
        receiveUntilEnd(s, 300, end);
        return !end;
    }, milliseconds(10000))) << "the closed connection's place did not come back";
    EXPECT_EQ(log.matching("127.0.0.2 already has 2 connections; closed its new one").size(), 1u)
        << "one line a minute";
}

// Processor time rises only while the thread runs, so a sleeping listener adds next to nothing and
// a spinning one about a second per second. It returns -1 when the clock cannot be read.
double threadCpuSeconds(pthread_t thread)
{
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &ts) != 0)
        return -1;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(MicroServer, RestsWhenAcceptRunsShortOfDescriptors)
{
    testSupport::channelCapture log(listenerLog());
    probe p;
    running r(p, readForever);
    const int port = r.listener.port();
    // sockets made before the limit drops, connected after it
    descriptors clients;
    for (int i = 0; i < 3; ++i)
        clients.list.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    int highest = 0;
    for (int d = 0; d < 65536; ++d)
        if (::fcntl(d, F_GETFD) != -1)
            highest = d;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    // The limit is one more than the highest number allowed: with 12 as the highest open
    // descriptor it becomes 13, which keeps 0 to 12 usable and forbids anything above.
    tight.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // the free numbers below the limit are taken too, so accept() finds none
    descriptors holes;
    // Ends when dup() fails for want of a free number, the very state accept() is to meet.
    for (int d = ::dup(0); d >= 0; d = ::dup(0))
        holes.list.push_back(d);

    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(port));
    // The sockets are non-blocking, so connect() returns at once and its result is not needed. The
    // kernel finishes the handshakes without accept(), which keeps the listening socket ready all
    // the time.
    for (int s : clients.list)
        ::connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where);
    const bool failed = log.waitFor("Could not call accept()", 5);
    const double cpuBefore = threadCpuSeconds(r.thread.native_handle());
    std::this_thread::sleep_for(milliseconds(2000));
    const double cpu = threadCpuSeconds(r.thread.native_handle()) - cpuBefore;
    ::setrlimit(RLIMIT_NOFILE, &before);
    for (int d : holes.list)
        ::close(d);
    // Emptied so that the destructor does not close these numbers again; by then the listener may
    // have been given them for the connections it accepts.
    holes.list.clear();

    EXPECT_TRUE(failed);
    EXPECT_LT(cpu, 0.2) << "a pending peer that cannot be accepted must not make the listener spin";
    EXPECT_EQ(log.matching("Could not call accept()").size(), 1u);
    // The three peers have been waiting in the accept queue, so they are served without connecting
    // again.
    EXPECT_TRUE(testSupport::waitUntil([&] { return r.listener.connectionCount() == 3; }, milliseconds(10000)))
        << "accepting goes on once descriptors are back";
}

TEST(MicroServer, APortInUseIsRefusedWithItsNumber)
{
    probe p;
    // This listener is never run; constructing it is enough to hold the port.
    fakeListener first(p, readForever, 1);
    try {
        class onPort : public microServer {
        public:
            explicit onPort(int port) : microServer(port, 1, "127.0.0.1") {}

        protected:
            // Only there to make the class complete: the constructor is expected to throw, so no
            // connection ever reaches it.
            std::unique_ptr<microProtocol> createProtocol(const std::string&, int) override { return nullptr; }
        };
        onPort second(first.port());
        FAIL() << "a second listener opened a port in use";
    } catch (const std::runtime_error& e) {
        // rfind() with position 0 matches only at the start of the text, which leaves the system's
        // reason after "because" open.
        EXPECT_EQ(std::string(e.what()).rfind("Error opening port " + std::to_string(first.port()) + " because ", 0), 0u)
            << e.what();
    }
}

} // namespace
