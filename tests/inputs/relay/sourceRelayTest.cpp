// The relay against our own origin server: the request list, the answers it takes and refuses, the
// switch to a request of higher priority, the wait for the decode thread and the end within a second.

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/versionInfo.h"
#include "inputs/relay/relayLog.h"
#include "inputs/relay/sourceRelay.h"
#include "tests/inputs/relay/icyPeer.h"
#include "tests/inputs/relay/relayTestOutlet.h"
#include "tests/support/channelCapture.h"
#include "tests/support/waitUntil.h"
#include "tests/support/watchdog.h"

namespace {

using relayTest::icyPeer;
using relayTest::testOutlet;
using namespace std::chrono_literals;

// Seconds on the steady clock, which a change of the system time does not move. The starting point
// is arbitrary, so only differences between two calls mean anything.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> texts(const sourceRelay& relay)
{
    std::vector<std::string> result;
    for (const auto& text : relay.pendingRequests())
        result.push_back(text.toStdString());
    return result;
}

// a relay of the test's own outlet, ended with the test
class relayRig {
public:
    relayRig()
    {
        // The relay makes its outlet through this callback, which refers to the rig's own member,
        // so the rig must outlive the relay's work. The destructor sees to that by calling
        // destroy() before any member goes.
        relay.create([this] { return outlet.make(); });
    }
    ~relayRig() { relay.destroy(); }

    bool active() { return relay.isActive(); }
    std::string errorLine(double seconds)
    {
        // Gives the first error in the log, not the newest, so a test that wants a later one must
        // clear the log first. With 0 seconds it serves as the explanation of a failed ASSERT.
        if (!testSupport::waitUntil([&] { return !log.ofType('E').empty(); },
                                    std::chrono::milliseconds(int(seconds * 1000))))
            return "no error";
        return log.ofType('E').front();
    }

    // Members are destroyed in reverse order: the relay goes first, while its outlet and the log
    // still exist, and the watchdog last, so that it also spans the relay's end.
    testSupport::watchdog guard{60};
    testSupport::channelCapture log{relayLog()};
    testOutlet outlet;
    sourceRelay relay;
};

TEST(SourceRelay, RequestsQueueByPriorityAfterTheirEquals)
{
    testSupport::channelCapture log(relayLog());
    sourceRelay relay;
    relay.addRelay("http://127.0.0.1:1/early", 5);
    EXPECT_TRUE(texts(relay).empty()) << "nothing is kept before create";
    // The binding is left empty because this test looks at the list alone and expects no stream
    // from port 1.
    relay.create([] { return relayOutlet(relayOutlet::binding{}); });

    relay.addRelay("http://127.0.0.1:1/a", 5);
    relay.addRelay("HTTP://127.0.0.1:1/b", 10);
    relay.addRelay("127.0.0.1:1/c", 5);
    EXPECT_EQ(texts(relay), (std::vector<std::string>{"http://127.0.0.1:1/b (10)", "http://127.0.0.1:1/a (5)",
                                                      "http://127.0.0.1:1/c (5)"}));
    relay.removeRelay("HTTP://127.0.0.1:1/b", 10);
    EXPECT_EQ(texts(relay), (std::vector<std::string>{"http://127.0.0.1:1/a (5)", "http://127.0.0.1:1/c (5)"}));

    // Priority 100 would put a bad request at the head. The size of 2 shows that the exception
    // comes before the list is changed.
    for (const char* bad : {"", "http://127.0.0.1:1/x\r\nX: 1"}) {
        EXPECT_THROW(relay.addRelay(bad, 100), std::runtime_error);
        EXPECT_EQ(texts(relay).size(), 2u);
    }
    relay.destroy();
    EXPECT_FALSE(relay.isCreated());
    EXPECT_TRUE(texts(relay).empty());
}

TEST(SourceRelay, RemovalTakesTheFirstEqualRequestOrWarns)
{
    testSupport::channelCapture log(relayLog());
    sourceRelay relay;
    relay.create([] { return relayOutlet(relayOutlet::binding{}); });
    relay.addRelay("http://127.0.0.1:1/a", 5);
    relay.addRelay("http://127.0.0.1:1/b", 5);
    relay.addRelay("http://127.0.0.1:1/a", 5);
    log.clear();

    // The list starts as a, b, a. The first two removals miss, one by priority and one by the case
    // of the scheme. The third takes the a in front and leaves b, a; the fourth takes the other
    // and leaves b; the fifth finds none.
    const struct {
        const char* url;
        int32_t priority;
        std::vector<std::string> left; // empty with a warning: nothing matched
    } removals[] = {
        {"http://127.0.0.1:1/a", 7, {}},
        {"HTTP://127.0.0.1:1/a", 5, {}},
        {"http://127.0.0.1:1/a", 5, {"http://127.0.0.1:1/b (5)", "http://127.0.0.1:1/a (5)"}},
        {"http://127.0.0.1:1/a", 5, {"http://127.0.0.1:1/b (5)"}},
        {"http://127.0.0.1:1/a", 5, {}},
    };
    std::vector<std::string> warnings;
    std::vector<std::string> expectedLeft = texts(relay);
    for (const auto& removal : removals) {
        SCOPED_TRACE(std::string(removal.url) + " " + std::to_string(removal.priority));
        relay.removeRelay(removal.url, removal.priority);
        if (removal.left.empty())
            warnings.push_back("[SOURCERELAY] Could not disable relay event http://127.0.0.1:1/a (" +
                               std::to_string(removal.priority) + ")");
        else
            expectedLeft = removal.left;
        EXPECT_EQ(texts(relay), expectedLeft);
    }
    EXPECT_EQ(log.ofType('W'), warnings);

    relay.destroy();
    log.clear();
    // This request was still in the list when the relay was destroyed. Removing it now gives the
    // usual warning and must not throw.
    relay.removeRelay("http://127.0.0.1:1/b", 5);
    EXPECT_EQ(log.ofType('W'),
              std::vector<std::string>{"[SOURCERELAY] Could not disable relay event http://127.0.0.1:1/b (5)"});
}

// What the relay sends, and what it makes of a good answer.
TEST(SourceRelay, AGoodAnswerMakesTheRelayActive)
{
    // The bitrate is passed on as the header has it, 128 or 64000, without scaling, and 12x is no
    // number and gives 0. With both framed headers present the average wins, 64000 over 96000. A
    // header of 10240 bytes is the largest taken; the next test has 10241 refused.
    const struct {
        std::vector<std::string> options;
        const char* type;
        int64_t bitrate;
    } cases[] = {
        {{"--status", "HTTP/1.0 200 OK"}, "mpeg", 0},
        {{"--status", "ICY 200 OK", "--header", "icy-br:128", "--content-type", "audio/aacp"}, "aacp", 128},
        {{"--header", "icy-br: 12x", "--header-size", "10240"}, "mpeg", 0},
        {{"--framed", "--content-type", "audio/aacp", "--header", "zintaro-avg-bitrate:64000", "--header",
          "zintaro-bitrate:96000"},
         "aacp", 64000},
        {{"--framed", "--header", "zintaro-bitrate:96000", "--title", "0:A - B"}, "mpeg", 96000},
    };
    for (const auto& c : cases) {
        // Reads the second option without a check, so a new case needs at least two.
        SCOPED_TRACE(c.options.front() + " " + c.options[1]);
        icyPeer peer(c.options);
        relayRig rig;
        rig.relay.setDecoderReady();
        rig.relay.addRelay(peer.url(), 4);
        ASSERT_TRUE(testSupport::waitUntil([&] { return rig.active(); }, 10s)) << rig.errorLine(0);
        uniString::utf8 type;
        // Starts at -1 so that an expected 0 proves getInfo wrote the value.
        int64_t bitrate = -1;
        uniString::utf8 url;
        EXPECT_TRUE(rig.relay.getInfo(type, bitrate, url));
        EXPECT_EQ(type.toStdString(), c.type);
        EXPECT_EQ(bitrate, c.bitrate);
        EXPECT_EQ(url.toStdString(), peer.url());
        EXPECT_TRUE(testSupport::waitUntil([&] { return rig.outlet.ring.fill() > 0; }, 10s));
        // Exactly one request means that the relay went active on its first connection, without a
        // retry in between.
        ASSERT_EQ(peer.requests().size(), 1u);
        // The request is compared byte for byte: Host goes without the port, and Icy-MetaData has
        // no space after its colon.
        EXPECT_EQ(peer.requests()[0], "GET /live HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Zintaro/2.1 vandrel/" +
                                          versionString().toStdString() +
                                          "\r\nAccept: */*\r\nIcy-MetaData:1\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(rig.log.ofType('E').empty());
    }
}

// Each bad answer ends only that attempt, with one error line, and the next one follows a second later.
TEST(SourceRelay, ABadAnswerEndsTheAttemptAndTheNextFollowsASecondLater)
{
    // A refused status is logged with the whole response header, its line ends written as \x0D\x0A
    // so that the entry stays on one line. The redirect to /again leads back to the same peer and
    // so runs until the limit. 1048577 is one more than 1 MiB.
    const struct {
        std::vector<std::string> options;
        std::string error;
    } cases[] = {
        {{"--status", "HTTP/1.1 404 Not Found"},
         "[SOURCERELAY] HTTP/1.1 404 Not Found\\x0D\\x0AContent-Type: audio/mpeg\\x0D\\x0A\\x0D\\x0A"},
        {{"--status", "FTP 200 OK"}, "[SOURCERELAY] FTP 200 OK\\x0D\\x0AContent-Type: audio/mpeg\\x0D\\x0A\\x0D\\x0A"},
        {{"--status", "HTTP/1.0 302 Found", "--location", "http://127.0.0.1:{port}/again"},
         "[SOURCERELAY] Too many redirects"},
        {{"--status", "HTTP/1.0 302 Found"}, "[SOURCERELAY] Redirect without Location"},
        {{"--status", "HTTP/1.0 302 Found", "--location", "http://127.0.0.1:{port}/\x01x"},
         "[SOURCERELAY] Url holds a control character"},
        {{"--header-size", "10241"}, "[SOURCERELAY] Response end not found within first 10k of data"},
        {{"--content-type", "audiompeg"}, "[SOURCERELAY] Unknown protocol audiompeg"},
        {{"--header", "icy-metaint:-5"}, "[SOURCERELAY] Bad icy-metaint -5"},
        {{"--header", "icy-metaint:2000000000"}, "[SOURCERELAY] Bad icy-metaint 2000000000"},
        {{"--header", "icy-metaint:1048577"}, "[SOURCERELAY] Bad icy-metaint 1048577"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        icyPeer peer(c.options);
        relayRig rig;
        rig.relay.setDecoderReady();
        rig.relay.addRelay(peer.url(), 4);
        EXPECT_EQ(rig.errorLine(20), c.error);
        const double failedAt = now();
        // Both counts are taken within the second before the next attempt, so they cover the first
        // attempt alone, redirects included.
        const std::size_t firstAttempt = peer.requests().size();
        const int redirecting = rig.log.count('I', "[SOURCERELAY] Redirecting");
        ASSERT_TRUE(testSupport::waitUntil([&] { return peer.requests().size() > firstAttempt; }, 10s));
        // The clock is read after the error was noticed, a little later than the failure itself,
        // so the measured wait can fall short of a full second.
        EXPECT_GE(now() - failedAt, 0.8) << "the next attempt waits a second";
        EXPECT_FALSE(rig.active());
        EXPECT_EQ(rig.outlet.ring.fill(), 0u);
        if (c.error == "[SOURCERELAY] Too many redirects") {
            EXPECT_EQ(firstAttempt, 11u) << "the first request and ten redirects";
            EXPECT_EQ(redirecting, 10);
        }
    }
}

// A redirect moves the connection, not the request: getInfo still names the list's url.
TEST(SourceRelay, ARedirectMovesOnlyTheConnection)
{
    // The target must be running first, since its port goes into the other server's options. The
    // rig comes last and so is destroyed first, which ends the relay before its servers.
    icyPeer target({});
    icyPeer first({"--status", "HTTP/1.0 302 Found", "--location", target.url("/x")});
    relayRig rig;
    rig.relay.setDecoderReady();
    rig.relay.addRelay(first.url(), 2);
    ASSERT_TRUE(testSupport::waitUntil([&] { return rig.active(); }, 10s)) << rig.errorLine(0);
    ASSERT_EQ(target.requests().size(), 1u);
    // rfind from position 0 tests for a prefix: the path and host must come from the Location, and
    // the remaining header lines are left open.
    EXPECT_EQ(target.requests()[0].rfind("GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n", 0), 0u) << target.requests()[0];
    uniString::utf8 type;
    int64_t bitrate = 0;
    uniString::utf8 url;
    EXPECT_TRUE(rig.relay.getInfo(type, bitrate, url));
    EXPECT_EQ(url.toStdString(), first.url());
    EXPECT_EQ(rig.log.count('I', "[SOURCERELAY] Redirecting"), 1);
}

TEST(SourceRelay, ARequestOfHigherPriorityTakesOverASecondLater)
{
    icyPeer low({});
    icyPeer high({});
    relayRig rig;
    rig.relay.setDecoderReady();
    rig.relay.addRelay(low.url(), 5);
    ASSERT_TRUE(testSupport::waitUntil([&] { return rig.active(); }, 10s)) << rig.errorLine(0);
    // Has the same priority as the running relay, so it queues behind it and must not interrupt.
    // It shares a server with the next request, whose path /live tells the two apart.
    rig.relay.addRelay(high.url("/behind"), 5);
    rig.relay.addRelay(high.url(), 9);
    // Being displaced is logged as an error that names the displaced request, unlike the removal
    // further down.
    EXPECT_EQ(rig.errorLine(5), "[SOURCERELAY] Connection aborted for " + low.url() + " (5)");
    const double abortedAt = now();
    ASSERT_TRUE(testSupport::waitUntil([&] { return high.requests().size() == 1; }, 10s));
    const double took = now() - abortedAt;
    EXPECT_GE(took, 0.8);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(high.requests()[0].rfind("GET /live ", 0), 0u);
    ASSERT_TRUE(testSupport::waitUntil([&] { return rig.active(); }, 10s));

    // removing the head (its event ended on schedule) ends its relay without an error; the first of
    // the next priority follows
    rig.log.clear();
    rig.relay.removeRelay(high.url(), 9);
    EXPECT_TRUE(rig.log.waitFor("[SOURCERELAY] Relay ended for " + high.url() + " (9)", 5));
    // The second request to low is its reconnection, as it stayed in the list while displaced. A
    // count of 1 at high shows that /behind is still waiting its turn.
    ASSERT_TRUE(testSupport::waitUntil([&] { return low.requests().size() == 2; }, 10s));
    EXPECT_EQ(high.requests().size(), 1u);
    EXPECT_EQ(rig.log.count('I', "[SOURCERELAY] Relay ended for " + high.url() + " (9)"), 1);
    // The log was cleared before the removal, so the abort line of the takeover cannot appear
    // here.
    EXPECT_EQ(rig.log.ofType('E'), std::vector<std::string>{});
}

// A fresh relay needs no word from the decode thread: it is ready until its relay step runs.
TEST(SourceRelay, ARelayDueAtStartGoesActiveAtOnce)
{
    icyPeer peer({});
    relayRig rig;
    rig.relay.addRelay(peer.url(), 1);
    EXPECT_TRUE(testSupport::waitUntil([&] { return rig.active() && rig.outlet.ring.fill() > 0; }, 5s));
}

// While the decode thread is busy with a relayed stream the relay stays connected but reads nothing.
TEST(SourceRelay, ARelayWaitsForTheDecoder)
{
    icyPeer peer({});
    relayRig rig;
    // Must come before addRelay: a fresh relay counts as ready and could go active before the flag
    // is cleared.
    rig.relay.clearDecoderReady();
    rig.relay.addRelay(peer.url(), 1);
    ASSERT_TRUE(testSupport::waitUntil([&] { return peer.requests().size() == 1; }, 10s));
    // Once the answer is logged, the connection and header are done, so the pause that follows
    // tests the wait for the decoder and not a slow start.
    ASSERT_TRUE(rig.log.waitFor("[SOURCERELAY] HTTP/1.0 200 OK", 10));
    // Longer than the second between attempts, so a connection that was dropped and renewed would
    // show as a second request.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(rig.active());
    EXPECT_EQ(rig.outlet.ring.fill(), 0u);
    EXPECT_EQ(peer.requests().size(), 1u) << "the connection is kept";
    rig.relay.setDecoderReady();
    EXPECT_TRUE(testSupport::waitUntil([&] { return rig.active() && rig.outlet.ring.fill() > 0; }, 5s));
    rig.relay.clearDecoderReady();
    EXPECT_TRUE(rig.active()) << "a running relay goes on";
}

// A silent server, before or after its header, keeps neither an attempt nor the end waiting.
TEST(SourceRelay, DestroyReturnsWithinASecondWhileTheServerIsSilent)
{
    for (const char* stall : {"before", "after"}) {
        SCOPED_TRACE(stall);
        icyPeer peer({"--stall", stall});
        testSupport::watchdog guard(60);
        testOutlet outlet;
        sourceRelay relay;
        // Built by hand instead of with relayRig, because destroy() has to be called and timed
        // inside the test.
        relay.create([&] { return outlet.make(); });
        relay.setDecoderReady();
        relay.addRelay(peer.url(), 1);
        ASSERT_TRUE(testSupport::waitUntil([&] { return peer.requests().size() == 1; }, 10s));
        // Gives the relay time to settle into waiting for the silent server, so that destroy() has
        // to break off a wait already under way.
        std::this_thread::sleep_for(1200ms);
        const double start = now();
        relay.destroy();
        // 1.8 leaves some room above the second for a slow machine and is still far below the
        // server timeout.
        EXPECT_LT(now() - start, 1.8) << "a silent server must not hold the end for its 15 s";
    }
}

} // namespace
