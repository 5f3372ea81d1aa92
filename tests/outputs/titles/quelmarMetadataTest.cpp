// The version-1 title updater against the test server.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <thread>

#include "base/threads/thread.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/titles/quelmarMetadata.h"
#include "tests/outputs/support/outputsTestSupport.h"

namespace {

using namespace outputsTest;

// The ampersand would split a query string if it were sent unescaped, so a password accepted by
// the server shows that it was encoded.
const char* const password = "s3cr3t&pw";

class TitleUpdater : public ::testing::Test {
protected:
    void SetUp() override { setStopRequested(false); }
    // The flag and the options are shared by the process, so both go back to their defaults for
    // the next test.
    void TearDown() override
    {
        setStopRequested(false);
        gOptions.resetAll();
    }

    static titleRecord relayed(const std::string& text, int64_t due)
    {
        titleRecord r;
        r.title = text;
        r.relayedTitle = true;
        r.dueTime = due;
        return r;
    }

    // Reads the server's record every 50 ms. The last read after the loop also counts a title that
    // came in during the final sleep.
    static bool waitForTitles(const v1Server& server, std::size_t count, double seconds)
    {
        const double until = now() + seconds;
        while (now() < until && server.titles().size() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return server.titles().size() >= count;
    }

    // Searches for the part of the password before the ampersand, which reads the same escaped or
    // not, and for the request path, so a logged request is caught too.
    static void expectNoSecretLogged(channelCapture& log)
    {
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.text.find("s3cr3t"), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find("admin.cgi"), std::string::npos) << line.text;
        }
    }
};

TEST_F(TitleUpdater, SendsDueTitlesInOrderAndDropsStaleOnes)
{
    tempFolder dir;
    channelCapture log;
    v1Server server(dir.file("rec"), password);
    Tthread<quelmarMetadata> sink(uniString::utf8("127.0.0.1"), server.basePort(), uniString::utf8(password));
    // due times in milliseconds of the process clock
    const int64_t t0 = static_cast<int64_t>(timeMillis());
    // 400 s late is past the limit of 300 s, while the 250 s of the next title is within it. All
    // four are queued before the start, so the first pick sees them together.
    sink.putTimedTitle(relayed("stale", t0 - 400000));
    sink.putTimedTitle(relayed("late", t0 - 250000));
    // due together: one update, the newer
    sink.putTimedTitle(relayed("soon", t0 + 1500));
    sink.putTimedTitle(relayed("after", t0 + 1500));
    sink.start();
    // The result is kept and asserted after the join, because a failed ASSERT leaves the test at
    // once and the thread must be stopped first.
    const bool arrived = waitForTitles(server, 2, 20);
    // nothing more follows
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    setStopRequested(true);
    sink.join();
    ASSERT_TRUE(arrived);

    const auto titles = server.titles();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0].song, "late");
    EXPECT_EQ(titles[1].song, "after");
    for (const auto& t : titles)
        EXPECT_TRUE(t.passwordOk);
    // each title leaves at its due time, not on a whole second
    const double due = static_cast<double>(t0 + 1500) / 1000.0;
    // The server stamps arrivals in seconds and the due time is in milliseconds, hence the
    // division above. The comparison needs both clocks to count from the same start.
    EXPECT_GE(titles[1].at, due);
    EXPECT_LT(titles[1].at, due + 0.25);
    // The title that lost to a newer one is not logged as stale, so one line is expected and not
    // two.
    EXPECT_EQ(log.matching("[QUELMARMETADATA] Dropped stale metadata").size(), 1u);
    EXPECT_EQ(sink.getCurrentTitle().title.toStdString(), "after");
    expectNoSecretLogged(log);
}

// The server refuses each update with a 403, so the same title keeps coming back: first after the
// usual delay, then early because the stream returned.
TEST_F(TitleUpdater, RefusedUpdateIsRetriedAndGoesAtOnceWhenTheStreamIsBack)
{
    tempFolder dir;
    channelCapture log;
    v1Server server(dir.file("rec"), password, {"--title-status", "403"});
    Tthread<quelmarMetadata> sink(uniString::utf8("127.0.0.1"), server.basePort(), uniString::utf8(password));
    sink.putTimedTitle(relayed("again", static_cast<int64_t>(timeMillis())));
    sink.start();
    const bool retried = waitForTitles(server, 2, 20);
    // the stream reached the server again: the refused title does not wait for its five seconds
    const double back = now();
    sink.serverBack();
    // The limit of four seconds is shorter than the retry delay of five, so a third update within
    // it must come from the call above.
    const bool resent = waitForTitles(server, 3, 4);
    setStopRequested(true);
    sink.join();
    ASSERT_TRUE(retried);
    ASSERT_TRUE(resent);

    const auto titles = server.titles();
    // The half second below the delay of five allows for latency in the server's stamps.
    EXPECT_GE(titles[1].at - titles[0].at, 4.5);
    EXPECT_EQ(titles[1].song, "again");
    EXPECT_LT(titles[2].at - back, 2.0);
    EXPECT_EQ(titles[2].song, "again");
    // the refusal names the endpoint; the repeats of one text are held back
    const std::string refusal = "title response returned error. HTTP/1.0 403 OK (127.0.0.1:" +
                                std::to_string(server.basePort()) + ")";
    EXPECT_EQ(log.matching(refusal).size(), 1u);
    expectNoSecretLogged(log);
}

TEST_F(TitleUpdater, AFloodReachesTheServerOnceASecondWithBoundedQueueAndLog)
{
    tempFolder dir;
    channelCapture log;
    v1Server server(dir.file("rec"), password);
    Tthread<quelmarMetadata> sink(uniString::utf8("127.0.0.1"), server.basePort(), uniString::utf8(password));
    sink.start();
    // a list of 0.028 s files (35 titles a second) for three seconds, and a DJ's 10,000 documents at once
    std::size_t mostQueued = 0;
    const double start = now();
    for (int i = 0; now() < start + 3; ++i) {
        sink.putTimedTitle(relayed("tiny " + std::to_string(i), static_cast<int64_t>(timeMillis())));
        // The burst comes from another source early in the run, so it must neither grow the queue
        // nor displace the titles that follow it.
        if (i == 10)
            for (int d = 0; d < 10000; ++d)
                sink.putTimedTitle(relayed("dj " + std::to_string(d), static_cast<int64_t>(timeMillis())),
                                   sourceId::dj(uniString::utf8("flood")));
        // Sampled after each round, including the one with the burst, which is when the queue
        // would be longest.
        mostQueued = std::max(mostQueued, sink.queuedTitles());
        std::this_thread::sleep_for(std::chrono::milliseconds(28));
    }
    // A last title can be held for up to a second by the spacing, so this leaves time for it to go
    // out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    setStopRequested(true);
    sink.join();

    const auto titles = server.titles();
    ASSERT_GE(titles.size(), 3u);
    // Three seconds of titles and the extra 1.5 make 4.5 s, which at one a second has room for
    // sends at about 0, 1, 2, 3 and 4 s.
    EXPECT_LE(titles.size(), 5u);
    // spacing on the sender's clock: the test server's stamps also carry its own latency
    const auto sent = log.matching("Sending metadata");
    EXPECT_EQ(sent.size(), titles.size());
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].at - sent[i - 1].at, 0.95) << i;
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(titles.back().song.rfind("tiny ", 0), 0u) << "the newest title is the last one shown";
    EXPECT_LE(mostQueued, 3u);
    std::size_t above = 0;
    for (const auto& line : log.lines())
        if (line.type != 'D')
            ++above;
    // The limit grows with the titles sent, not with those queued: five updates allow 15 lines
    // above debug level, against more than 10,000 titles put in.
    EXPECT_LE(above, 3 * titles.size());
}

// The sink is never started, so it needs no server. The seconds follow the option set here, and
// the bytes are expected to be 28,000.
TEST_F(TitleUpdater, Latencies)
{
    gOptions.setOptions({{"quelmarmetadatafudgefactor", "1.5"}});
    quelmarMetadata sink(uniString::utf8("127.0.0.1"), 1, uniString::utf8("x"));
    EXPECT_EQ(sink.metadataLatency().bytes, 28000u);
    EXPECT_DOUBLE_EQ(sink.metadataLatency().seconds, 1.5);
}

} // namespace
