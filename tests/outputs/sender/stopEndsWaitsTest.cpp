// A stop ends every wait of the senders and the title sinks at once: none of them sleeps in steps.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/buffers/lockedRingBuffer.h"
#include "base/buffers/sendBuffer.h"
#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/threads/thread.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/quelmar/quelmarStream.h"
#include "outputs/sender/senderConnection.h"
#include "outputs/titles/quelmarMetadata.h"
#include "outputs/titles/pacedTitles.h"
#include "tests/outputs/support/outputsTestSupport.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/freePort.h"

namespace {

using namespace outputsTest;

// Gives the two stall cases a concrete broadcaster to pass in. It is never started, so no sender
// thread of its own runs beside the wait under test.
class testSender : public baseBroadcaster {
public:
    uniString::utf8 protocolName() const override { return uniString::utf8("Test 9"); }
};

// A listener on 127.0.0.1 that never accepts nor answers: connects complete, nothing comes back and
// nothing is read.
class mutePeer {
public:
    mutePeer()
    {
        int port = 0;
        m_listener = testSupport::listenOnLoopback(8, port);
        m_port = static_cast<uint16_t>(port);
    }
    // The cases declare the peer before the connection or thread that uses it, so it is destroyed
    // last. A listener closed earlier could end the wait by itself, without the stop.
    ~mutePeer() { ::close(m_listener); }
    // A copy would close the same descriptor a second time.
    mutePeer(const mutePeer&) = delete;
    mutePeer& operator=(const mutePeer&) = delete;
    uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
};

class StopEndsWaits : public ::testing::Test {
protected:
    // The stop flag is shared by the whole process. One left set by an earlier test would end each
    // wait before it began.
    void SetUp() override
    {
        setStopRequested(false);
        signalReplayGainEvent();
    }
    void TearDown() override
    {
        setStopRequested(false);
    }
    broadcastStallManager stalls;
    // Members are destroyed in reverse order, so this guard goes before the object that the global
    // points to.
    testSupport::scopedGlobal<broadcastStallManager> stallsInstalled{gBroadcastStallManager, &stalls};
};

// One way of blocking. The function sets waiting just before it blocks, which tells the test
// thread when to start its countdown to the stop; the text labels a failure.
struct waitCase {
    const char* what;
    // sets the wait up (returns false when it cannot be set up here), then waits; runs on its own thread
    std::function<void(std::atomic<bool>& waiting)> wait;
};

TEST_F(StopEndsWaits, EveryWaitReturnsPromptly)
{
    const waitCase cases[] = {
        {"a reply that never comes",
         [](std::atomic<bool>& waiting) {
             mutePeer peer;
             senderConnection c;
             // A failed ASSERT leaves just this lambda. Then waiting stays false and the test
             // thread goes on after its ten seconds instead of hanging.
             ASSERT_EQ(c.open("127.0.0.1", peer.port(), 5), serverConnect::outcome::connected);
             waiting = true;
             EXPECT_EQ(c.waitReadable(-1), socketWait::result::stopped);
         }},
        {"a socket that takes nothing more",
         [](std::atomic<bool>& waiting) {
             mutePeer peer;
             senderConnection c;
             ASSERT_EQ(c.open("127.0.0.1", peer.port(), 5), serverConnect::outcome::connected);
             sendBuffer<> chunk(65536);
             const std::string bytes(65536, 'x');
             // Fills the socket until a step sends nothing or leaves bytes pending. A chunk that
             // went out whole is reset for reuse, and the 4096 rounds of 65,536 bytes cap the
             // attempt at 256 MiB.
             for (int i = 0; i < 4096; ++i) {
                 chunk.writeTHROW(bytes.data(), bytes.size(), true);
                 if (c.sendStep(chunk) == 0 || chunk.pending() > 0)
                     break;
                 chunk.reset();
             }
             // Bytes left over show that the socket refused them. Without that it would still be
             // writable and the wait below would return before the stop.
             ASSERT_GT(chunk.pending(), 0u) << "the peer's queue never filled";
             waiting = true;
             EXPECT_EQ(c.waitWritable(-1), socketWait::result::stopped);
         }},
        {"the stall back-off",
         [](std::atomic<bool>& waiting) {
             testSender sender;
             lockedRingBuffer ring(1024);
             waiting = true;
             broadcastStallManager::waitWhileStalled(&sender, 25, ring);
         }},
        {"waiting for half a ring after the back-off",
         [](std::atomic<bool>& waiting) {
             testSender sender;
             lockedRingBuffer ring(1024);
             waiting = true;
             // Nothing writes to this ring, so the awaited data never comes and the stop has to
             // end the wait.
             broadcastStallManager::waitForData(&sender, 25, ring);
         }},
        {"an empty title queue",
         [](std::atomic<bool>& waiting) {
             pacedTitles queue;
             waiting = true;
             queue.waitForChange(-1);
         }},
        {"a title due in a minute",
         [](std::atomic<bool>& waiting) {
             mutePeer peer;
             Tthread<quelmarMetadata> sink(uniString::utf8("127.0.0.1"), peer.port(), uniString::utf8("pw"));
             titleRecord title;
             title.title = "later";
             title.relayedTitle = true;
             // 60,000 ms on the clock the sink uses is far beyond the time this case runs, so the
             // title is still pending when the stop comes.
             title.dueTime = static_cast<int64_t>(timeMillis()) + 60000;
             sink.putTimedTitle(title);
             sink.start();
             waiting = true;
             // join returns when the sink's thread has ended, so this case times the whole way out
             // of the thread and not a single wait.
             sink.join();
         }},
        {"a sender whose server never answers",
         [](std::atomic<bool>& waiting) {
             mutePeer peer; // the stream goes to the base port + 1
             lockedRingBuffer ring(65536);
             // With the peer on port 40001 the sender is given 40000 and connects to 40001.
             Tthread<quelmarStream> sender(uniString::utf8("127.0.0.1"), peer.port() - 1, uniString::utf8("pw"),
                                           128000, uniString::utf8("mp3"), ring);
             sender.start();
             // Waits for the first connection, so that the stop meets a sender waiting for its
             // answer. The check of the flag ends the loop if no connection is ever counted.
             while (sender.connectionCount() == 0 && !stopRequested())
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             waiting = true;
             sender.join();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left the flag set, and it has to be cleared before the new thread
        // starts.
        setStopRequested(false);
        std::atomic<bool> waiting{false};
        std::atomic<double> returned{0};
        std::thread waiter([&] {
            c.wait(waiting);
            // Stamped on the waiting thread, after the case's own objects are destroyed, so their
            // cleanup counts as well but the join does not.
            returned = now();
        });
        // Bounds the setup at ten seconds, for a case that fails before it sets waiting.
        const double until = now() + 10;
        while (!waiting && now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // long enough that the wait is asleep, far from any step of a second
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double stoppedAt = now();
        setStopRequested(true);
        waiter.join();
        // A stop at 100.0 s answered at 100.05 s passes. A wait that slept in whole seconds and
        // woke at 100.7 s would fail.
        EXPECT_LT(returned - stoppedAt, 0.2);
    }
}

} // namespace
