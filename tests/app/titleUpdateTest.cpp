// The DJ title page: its query as a source client writes it, checked against the DJ on air of the real
// DJ manager, through a Portle server on a loopback port and curl.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/mainLog.h"
#include "app/titleUpdate.h"
#include "app/titleUpdateQuery.h"
#include "base/net/portle/portlePages.h"
#include "base/net/portle/portleServer.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "programming/dj/djMgr.h"
#include "tests/base/net/portle/portleTestSupport.h"
#include "tests/support/channelCapture.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/shell.h"

namespace {

const char* const kUpdated = "<html><body>Title Updated</body></html>";

struct answer {
    std::string statusLine;
    std::string body;
    std::uint64_t millis = 0;
};

// every refusal its own line, no throttling: for the tests of what each request does
loginThrottle::limits unlimited() {
    loginThrottle::limits bounds;
    bounds.freeFailures = 1000000;
    return bounds;
}

class TitlePage : public ::testing::Test {
protected:
    void SetUp() override {
        m_djs.setDJs({{"alice", djInfo(5, "alice", "pw")}, {"bob", djInfo(5, "bob", "pw")}});
        ASSERT_TRUE(m_djs.enableDJ("alice", false));
        bool archive = false;
        ASSERT_EQ(m_djs.requestRunPermission("alice", "pw", "127.0.0.1", 4000, archive), runGranted);
        m_server = portle_create(0, 16, nullptr, nullptr, 128000);
        ASSERT_NE(m_server, nullptr);
        ASSERT_EQ(addTitleUpdatePage(m_server, *m_guards), 1);
        gSourceAndEndpointManager.forgetTitle(sourceId::dj("alice"));
    }

    void TearDown() override {
        if (m_server != nullptr) portle_destroy(m_server);
        gSourceAndEndpointManager.forgetTitle(sourceId::dj("alice"));
    }

    // a request from the given source address over a raw socket
    answer from(const char* address, const std::string& query) {
        answer a;
        const std::uint64_t start = monotonicMillis();
        const int s = connectLoopback(m_server->port, address);
        if (s < 0) return a;
        const std::string request = "GET /admin.cgi?" + query + " HTTP/1.0\r\n\r\n";
        if (send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            const httpAnswer whole = splitAnswer(readUntilClosed(s));
            a.statusLine = whole.statusLine;
            a.body = whole.body;
        }
        close(s);
        a.millis = monotonicMillis() - start;
        return a;
    }

    // the page again, with other guards (the server is made anew)
    void restartWith(loginThrottle::limits bounds, countedLine::clock::duration interval) {
        portle_destroy(m_server);
        m_guards = std::make_unique<titleUpdateGuards>(bounds, interval);
        m_server = portle_create(0, 16, nullptr, nullptr, 128000);
        ASSERT_NE(m_server, nullptr);
        ASSERT_EQ(addTitleUpdatePage(m_server, *m_guards), 1);
    }

    answer get(const std::string& query) {
        const std::string output =
            testSupport::runShell("curl -s -i --max-time 20 " +
                                      testSupport::quoted("http://127.0.0.1:" + std::to_string(m_server->port) +
                                                          "/admin.cgi?" + query),
                                  30)
                .output;
        answer a;
        a.statusLine = output.substr(0, output.find("\r\n"));
        const std::size_t bodyAt = output.find("\r\n\r\n");
        if (bodyAt != std::string::npos) a.body = output.substr(bodyAt + 4);
        return a;
    }

    // the title stored for alice's DJ source, "-" when none
    std::string aliceTitle(bool* relayed = nullptr) {
        titleRecord stored;
        if (!gSourceAndEndpointManager.storedTitle(sourceId::dj("alice"), stored)) return "-";
        if (relayed != nullptr) *relayed = stored.relayedTitle;
        return stored.title.toStdString();
    }

    testSupport::channelCapture m_lines{mainLog()};
    std::unique_ptr<titleUpdateGuards> m_guards =
        std::make_unique<titleUpdateGuards>(unlimited(), countedLine::clock::duration::zero());
    djMgr m_djs;
    testSupport::scopedGlobal<djMgr> m_djsInstalled{gDjMgr, &m_djs};
    portleServer* m_server = nullptr;
};

TEST_F(TitlePage, TheDJOnAirSetsTheTitleOfItsSourceAsSent) {
    const answer a = get("pass=alice%3Apw&mode=updinfo&song=A%20B&url=x");
    EXPECT_EQ(a.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(a.body, kUpdated);
    EXPECT_EQ(a.body.size(), 39u);
    bool relayed = false;
    EXPECT_EQ(aliceTitle(&relayed), "A%20B");
    EXPECT_TRUE(relayed);
    EXPECT_EQ(m_lines.count('I', "[TITLEUPDATE] Receiving DJ metadata \"A%20B\""), 1);
    EXPECT_EQ(m_lines.count('I', "[TITLEUPDATE] Relaying DJ metadata"), 1);

    // any field order; the last of a repeated key counts
    EXPECT_EQ(get("url=x&song=first&mode=updinfo&song=C&pass=alice%3Apw").body, kUpdated);
    EXPECT_EQ(aliceTitle(), "C");
}

TEST_F(TitlePage, ARefusalIsAWarningAndANotFoundAnswerAndChangesNothing) {
    const struct {
        const char* query;
        const char* warning;
    } cases[] = {
        {"pass=alicepw&mode=updinfo&song=t", "[TITLEUPDATE] DJ password has bad format from 127.0.0.1 (once"},
        {"mode=updinfo&song=t", "[TITLEUPDATE] DJ password has bad format from 127.0.0.1 (once"},
        {"pass=bob%3Apw&mode=updinfo&song=t", "[TITLEUPDATE] Invalid DJ login or password from 127.0.0.1, user \"bob\""},
        {"pass=alice%3Apx&mode=updinfo&song=t", "[TITLEUPDATE] Invalid DJ login or password from 127.0.0.1, user \"alice\""},
        {"pass=Alice%3Apw&mode=updinfo&song=t", "[TITLEUPDATE] Invalid DJ login or password from 127.0.0.1, user \"Alice\""},
        {"pass=alice%3Apw&song=t", "[TITLEUPDATE] Invalid metadata command from 127.0.0.1 (once"},
        {"pass=alice%3Apw&mode=UPDINFO&song=t", "[TITLEUPDATE] Invalid metadata command from 127.0.0.1 (once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        m_lines.clear();
        const answer a = get(c.query);
        EXPECT_EQ(a.statusLine.substr(0, 13), "HTTP/1.0 404 ");
        // one line, the warning; the login's password never in it
        ASSERT_EQ(m_lines.lines().size(), 1u);
        EXPECT_EQ(m_lines.ofType('W').size(), 1u);
        EXPECT_EQ(m_lines.lines()[0].text.rfind(c.warning, 0), 0u) << m_lines.lines()[0].text;
        EXPECT_EQ(m_lines.matching("pw").size() + m_lines.matching("px").size(), 0u);
        EXPECT_EQ(aliceTitle(), "-");
    }

    // nobody on air: even alice's own login is refused
    m_djs.djDone("alice");
    m_lines.clear();
    EXPECT_EQ(get("pass=alice%3Apw&mode=updinfo&song=A%20B&url=x").statusLine.substr(0, 13), "HTTP/1.0 404 ");
    EXPECT_EQ(m_lines.matching("[TITLEUPDATE] No DJ connected from 127.0.0.1").size(), 1u);
    EXPECT_EQ(aliceTitle(), "-");
}

TEST_F(TitlePage, RefusedRequestsAreOneCountedLineAMinutePerAddressAndKind) {
    restartWith(unlimited(), std::chrono::minutes(1));
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(from("127.0.0.2", "pass=mallory%3Aguess" + std::to_string(i) + "&mode=updinfo&song=x").statusLine,
                  "HTTP/1.0 404 Not Found: Portle");
        ASSERT_EQ(from("127.0.0.3", "pass=nocolon&mode=updinfo&song=x").statusLine, "HTTP/1.0 404 Not Found: Portle");
        // a new user name with every guess: still one kind from one address
        ASSERT_EQ(from("127.0.0.4", "pass=user" + std::to_string(i) + "%3Aguess&mode=updinfo&song=x").statusLine,
                  "HTTP/1.0 404 Not Found: Portle");
    }
    EXPECT_EQ(m_lines.lines().size(), 3u);
    EXPECT_EQ(m_lines.matching("[TITLEUPDATE] Invalid DJ login or password from 127.0.0.2, user \"mallory\" (once").size(), 1u);
    EXPECT_EQ(m_lines.matching("[TITLEUPDATE] DJ password has bad format from 127.0.0.3 (once").size(), 1u);
    EXPECT_EQ(m_lines.matching("[TITLEUPDATE] Invalid DJ login or password from 127.0.0.4, user \"user0\" (once").size(), 1u);
    EXPECT_TRUE(m_lines.matching("guess").empty());

    // the next line tells how many the last one did not show
    restartWith(unlimited(), std::chrono::milliseconds(300));
    m_lines.clear();
    for (int i = 0; i < 5; ++i) from("127.0.0.2", "pass=mallory%3Ax&mode=updinfo");
    usleep(400000);
    from("127.0.0.2", "pass=mallory%3Ax&mode=updinfo");
    EXPECT_EQ(m_lines.matching(" (once since the last line)").size(), 1u);
    EXPECT_EQ(m_lines.matching(" (5 times since the last line)").size(), 1u);
}

TEST_F(TitlePage, GuessingFromOneAddressIsSlowedWithoutHoldingOtherClients) {
    loginThrottle::limits bounds;
    bounds.firstDelay = std::chrono::milliseconds(300);
    bounds.longestDelay = std::chrono::milliseconds(1200);
    restartWith(bounds, std::chrono::minutes(1));
    for (int i = 0; i < 5; ++i) EXPECT_LT(from("127.0.0.2", "pass=alice%3Awrong&mode=updinfo").millis, 250u) << i;
    // from here each answer waits, twice as long each time up to the longest delay
    const std::uint64_t expected[] = {300, 600, 1200, 1200};
    for (std::uint64_t least : expected) {
        std::uint64_t held = 0;
        std::thread guess([&] { held = from("127.0.0.2", "pass=alice%3Awrong&mode=updinfo").millis; });
        usleep(50000);
        // meanwhile the DJ on air, from another address, is served at once
        const answer a = from("127.0.0.1", "pass=alice%3Apw&mode=updinfo&song=Now");
        guess.join();
        EXPECT_EQ(a.statusLine, "HTTP/1.0 200 OK");
        EXPECT_LT(a.millis, 250u);
        EXPECT_GE(held, least);
        EXPECT_LT(held, least + 1000);
    }
    // right or wrong, a throttled address waits; a success forgets it
    const answer right = from("127.0.0.2", "pass=alice%3Apw&mode=updinfo&song=Late");
    EXPECT_EQ(right.statusLine, "HTTP/1.0 200 OK");
    EXPECT_GE(right.millis, 1200u);
    EXPECT_EQ(aliceTitle(), "Late");
    EXPECT_LT(from("127.0.0.2", "pass=alice%3Awrong&mode=updinfo").millis, 250u);
}

TEST(TitleUpdateQuery, FieldsAreCutFoldedAndTakenInAnyOrder) {
    const std::string long300(300, 's');
    const struct {
        std::string query;
        std::string pass;
        const char* mode;
        std::string song;
    } cases[] = {
        {"pass=a%3Ab&mode=updinfo&song=A%20B&url=x", "a%3Ab", "updinfo", "A%20B"},
        {"url=x&song=S&mode=updinfo&pass=p", "p", "updinfo", "S"},
        {"song=one&song=two", "", "main", "two"},
        {"song=" + long300 + "&mode=updinfo", "", "updinfo", long300.substr(0, 256)},
        {"xpass=no&passx=no&song=s", "", "main", "s"},          // keys only at a piece's start
        {"song=a%0D%0Ab", "", "main", "a%20b"},                   // a line break is one blank
        {"song=a%0d%7f%09%20b", "", "main", "a%20%20b"},           // runs fold, a real blank stays
        {"song=a\tb\x01", "", "main", "a%20b%20"},                 // raw control bytes too
        {"song=%2&song2=%", "", "main", "%2"},                     // incomplete escapes are kept
        {"&&mode=&", "", "", ""},
        // a raw control byte grows into three bytes; the cut leaves no half of its escape
        {"song=" + std::string(255, 'x') + "\x01y", "", "main", std::string(255, 'x')},
        {"song=" + std::string(254, 'x') + "%41", "", "main", std::string(254, 'x')},
        {"song=" + std::string(253, 'x') + "%41", "", "main", std::string(253, 'x') + "%41"},
        // nor half of a UTF-8 character, raw or escaped
        {"song=" + std::string(255, 'x') + "\xc3\xa9", "", "main", std::string(255, 'x')},
        {"song=" + std::string(251, 'x') + "%C3%A9", "", "main", std::string(251, 'x')},
        {"song=" + std::string(250, 'x') + "%C3%A9y", "", "main", std::string(250, 'x') + "%C3%A9"},
        {"song=" + std::string(252, 'x') + "%e2%82%ac", "", "main", std::string(252, 'x')},
        {"pass=" + std::string(254, 'p') + "%3Aq", std::string(254, 'p'), "main", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const titleUpdateQuery fields = parseTitleUpdateQuery(c.query);
        EXPECT_EQ(fields.pass, c.pass);
        EXPECT_EQ(fields.mode, c.mode);
        EXPECT_EQ(fields.song, c.song);
    }
}

} // namespace
