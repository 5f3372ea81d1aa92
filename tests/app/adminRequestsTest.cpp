// The admin server's action paths answered on the main thread: a real HTTP listener with the admin
// server's path codes, curl as the client, a test credential check and "/api" dispatch, and the
// station's real DJ manager, calendar and configuration in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mainLog.h"
#include "app/stationCalendarEnvironment.h"
#include "app/webEvents.h"
#include "audio/decodethread/decode.h"
#include "audio/pcm/pendingTimeShift.h"
#include "base/net/http/httpServer_Runner.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/dj/djMgr.h"
#include "programming/playlists/playlistMgr.h"
#include "tests/support/files.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"

namespace {

// The DJ manager's clock stands still at this second, so a ban's end minus this value is the exact
// length of the ban.
const std::time_t kNow = 1700000000;
const char* const kOk = "<html><body>OK</body></html>";
const char* const kApiAnswer = "<response>api</response>";

struct answer {
    std::string statusLine;
    std::string body;
};

// one curl run on its own thread, so the test thread can play the main thread meanwhile
class curlRequest {
public:
    // Starts curl and returns at once. The lambda copies its arguments because the thread can
    // outlive them, and the target is quoted for the shell while extra is not, so extra has to
    // bring its own quotes. The thread starts in the body, when m_output already exists, although
    // it is declared below m_thread.
    curlRequest(int port, const std::string& target, const std::string& extra = "") {
        m_thread = std::thread([this, port, target, extra] {
            m_output = testSupport::runShell("curl -s -i --max-time 20 " + extra + " " +
                                                 testSupport::quoted("http://127.0.0.1:" + std::to_string(port) + target),
                                             30)
                           .output;
        });
    }
    // A test that leaves early at a failed ASSERT never reaches result(), and destroying a thread
    // that is still joinable ends the process.
    ~curlRequest() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Call it once, after the queue has been handled: a second join throws, and before the
    // handling it would wait for an answer that this thread still has to give. The join is also
    // what allows m_output to be read without a lock.
    answer result() {
        m_thread.join();
        answer a;
        // Without a line end, find gives npos and the whole output becomes the status line, so a
        // curl run that printed nothing gives an empty one.
        a.statusLine = m_output.substr(0, m_output.find("\r\n"));
        // curl's -i puts the headers in front of the body. The first blank line ends them, and the
        // 4 skips its two line ends; without a blank line the body stays empty.
        const std::size_t bodyAt = m_output.find("\r\n\r\n");
        if (bodyAt != std::string::npos) a.body = m_output.substr(bodyAt + 4);
        return a;
    }

private:
    std::thread m_thread;
    std::string m_output;
};

struct loggedLine {
    char type;
    std::string text;
    bool answered; // the request being handled had its answer when the line was posted
};

class AdminRequests : public ::testing::Test {
protected:
    void SetUp() override {
        m_configPath = m_folder.file("station.conf");
        // Shuffle starts at 0 so that one toggle has to give 1, and the calendar file lies in the
        // temporary folder so that a write-back leaves nothing behind.
        testSupport::writeFile(m_configPath, "calendarfile=" + m_folder.file("calendar.xml") + "\nshuffle=0\n");
        ASSERT_TRUE(gOptions.loadAll(m_configPath));

        m_djs.setDJs({{"alice", djInfo(5, "alice", "pw")}});
        // The kick acts on the DJ on air, so alice has to be enabled and granted a run before the
        // first request.
        ASSERT_TRUE(m_djs.enableDJ("alice", false));
        bool archive = false;
        ASSERT_EQ(m_djs.requestRunPermission("alice", "pw", "127.0.0.1", 4000, archive), runGranted);

        const std::pair<const char*, int> paths[] = {
            {"/quit", 2},         {"/api", 1},     {"/rotatelogs", 3}, {"/nextsong", 4},
            {"/loadplaylist", 5}, {"/toggleshuffle", 6}, {"/kickdj", 7},     {"/restart", 8},
            {"/timeshift", 9},    {"/writeconfig", 10}};
        // Port 0 lets the system choose a free port; localAddress then tells which one it chose,
        // and curl is sent there.
        m_listener = m_runner.createListener(socketOps::endpoint("127.0.0.1", 0), {}, {});
        for (const auto& path : paths) m_listener->addApplicationPath(path.first, path.second);
        socketOps::endpoint local;
        m_listener->localAddress(local);
        m_port = local.port;

        // The hook notes at the moment of posting whether the current request has its answer.
        // Asking later would be useless, since by then every handled request has one.
        mainLog().setHook([this](char type, const std::string& text) {
            std::lock_guard<std::mutex> guard(m_linesLock);
            m_lines.push_back({type, text, answeredNow()});
        });
        // These globals outlive a test, so they are cleared here and again in TearDown. A time
        // shift left over, for example, would make the next one count as the second.
        setStopRequested(false);
        pendingTimeShift = 0.0;
        nextTrackRequested = 0;
        playlistReloadRequest = 0;
    }

    void TearDown() override {
        // The log channel outlives the fixture and the hook holds this, so the hook has to go
        // before the members it writes to.
        mainLog().setHook(nullptr);
        setStopRequested(false);
        pendingTimeShift = 0.0;
        nextTrackRequested = 0;
        playlistReloadRequest = 0;
        gOptions.resetAll();
    }

    // Takes a response text that is no longer empty as the answer. Before the first check there is
    // no current request and the result is false.
    bool answeredNow() const { return m_current && !m_current->response().empty(); }

    // the test's credential check: a request with the header x-refuse gets the 401 page
    bool check(const httpServer_RequestPtr& request) {
        // Remembered before the decision, so that answeredNow() speaks of this request during the
        // action that follows.
        m_current = request;
        if (!request->hasHeader("x-refuse")) return true;
        // The refusal is written as a complete response, headers included, and setResponse()
        // without arguments then marks it as given. The action does not run after a false, so the
        // answer has to be made here.
        request->response() = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";
        request->setResponse();
        return false;
    }

    // Stands in for the admin API: it counts the call, answers with a fixed page and returns true
    // only when a parameter op has the value restart. The count runs on through a whole test.
    bool dispatch(const httpServer_RequestPtr& request) {
        ++m_dispatched;
        bool restart = false;
        for (const auto& pair : request->parameters())
            if (pair.first.toStdString() == "op" && pair.second.toStdString() == "restart") restart = true;
        request->setResponse(std::string(kApiAnswer), "text/xml");
        return restart;
    }

    // runs the main thread's side once the listener holds a request
    bool handleQueued() {
        // curl needs a moment to connect, and a call on a queue that is still empty would find
        // nothing to answer.
        EXPECT_TRUE(testSupport::waitUntil([this] { return !m_listener->requestQueueEmpty(); }));
        return handleAdminRequests(
            *m_listener, [this](const httpServer_RequestPtr& r) { return check(r); },
            [this](const httpServer_RequestPtr& r) { return dispatch(r); });
    }

    // One full round trip: curl starts on its own thread, this thread answers as the main thread
    // would, and only then is curl's output collected. Collecting it first would block until
    // curl's time limit, because nobody would be handling the queue.
    answer request(const std::string& target, bool* restart = nullptr, const std::string& extra = "") {
        curlRequest client(m_port, target, extra);
        const bool asked = handleQueued();
        if (restart != nullptr) *restart = asked;
        return client.result();
    }

    // Returns copies of the lines that contain the fragment, taken under the hook's lock. Lines
    // pile up over a whole test, so a count covers all requests made so far.
    std::vector<loggedLine> linesWith(const std::string& fragment) {
        std::lock_guard<std::mutex> guard(m_linesLock);
        std::vector<loggedLine> found;
        for (const auto& line : m_lines)
            if (line.text.find(fragment) != std::string::npos) found.push_back(line);
        return found;
    }

    // Seconds from the fixed clock to the end of the ban; negative when the ban ended in the past.
    int64_t aliceBan() { return m_djs.copyAllDJs().at("alice").banUntil - kNow; }

    testSupport::tempFolder m_folder;
    std::string m_configPath;
    djMgr m_djs{[] { return kNow; }};
    // Members are destroyed from the last to the first, so each scopedGlobal goes before the
    // manager its global points to. Keep it declared after that manager.
    testSupport::scopedGlobal<djMgr> m_djsInstalled{gDjMgr, &m_djs};
    stationCalendarEnvironment m_environment;
    calendarMgr m_calendar{m_environment};
    testSupport::scopedGlobal<calendarMgr> m_calendarInstalled{gCalendarMgr, &m_calendar};
    httpServer_Runner m_runner;
    httpServer_ListenerPtr m_listener;
    int m_port = 0;
    httpServer_RequestPtr m_current;
    int m_dispatched = 0;
    std::mutex m_linesLock;
    std::vector<loggedLine> m_lines;
};

// Each action path: the page the client gets, what the action did, and whether the client had its answer
// before the action's effect (the line the action posts, or the stop).
TEST_F(AdminRequests, EachActionPathAnswersOnceAndActsInItsOrder) {
    bool answeredAtStop = false;
    // A stop posts no line that could carry the answered mark, so for /quit this callback records
    // at the stop itself whether the client had its answer.
    stopWakeRegistration stopWatch([&] { answeredAtStop = answeredNow(); });
    // The rows share one fixture and their order counts: /toggleshuffle turns the configured 0
    // into 1 before /writeconfig saves it, and the check after the loop looks for that 1 in the
    // file.
    const struct {
        const char* target;
        const char* body;
        const char* effectLine; // nullptr: the effect is the stop
        bool answerFirst;
        std::function<bool()> effect;
        bool asksRestart = false;
    } cases[] = {
        {"/quit", kOk, nullptr, true, [] { return stopRequested(); }},
        {"/rotatelogs", kOk, "[MAIN] SIGHUP; Rotating Log File", true, [] { return true; }},
        {"/nextsong", kOk, "[MAIN] SIGWINCH; Next Song", true, [] { return nextTrackRequested.load() == 1; }},
        {"/loadplaylist", kOk, "[MAIN] SIGUSR1; Reload Playlist", true,
         [] { return playlistReloadRequest.load() == 1; }},
        {"/toggleshuffle", kOk, "[MAIN] SIGUSR2; Toggle Shuffle on", true, [] { return gOptions.shuffle() == 1; }},
        {"/kickdj", kOk, "[MAIN] DJ Kick", false, [this] { return aliceBan() == 900; }},
        {"/timeshift?t=30", kOk, "[MAIN] Time shift 30", false, [] { return pendingTimeShift.load() == 30.0; }},
        {"/api?op=getstatus", kApiAnswer, nullptr, false, [this] { return m_dispatched == 1; }},
        {"/writeconfig", kOk, nullptr, false,
         [this] { return std::filesystem::exists(m_folder.file("calendar.xml")); }},
        {"/restart", kOk, nullptr, true, [] { return true; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        bool restart = true;
        const answer a = request(c.target, &restart);
        EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(restart, c.asksRestart);
        EXPECT_TRUE(c.effect());
        if (c.effectLine != nullptr) {
            const auto lines = linesWith(c.effectLine);
            // Exactly one line also shows that the action ran once, as the lines of the earlier
            // rows are still in the list.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].answered, c.answerFirst);
        } else if (std::string(c.target) == "/quit") {
            EXPECT_TRUE(answeredAtStop);
            // The flag would otherwise stay set while the remaining rows run.
            setStopRequested(false);
        }
    }
    // the write-back went to the file the configuration came from
    EXPECT_NE(testSupport::readFile(m_configPath).find("shuffle=1"), std::string::npos);
}

TEST_F(AdminRequests, ARefusedRequestGetsOnlyTheRefusal) {
    // The header is sent as X-Refuse and looked up as x-refuse, so the refusal also depends on
    // header names being compared without regard to case.
    const answer a = request("/quit", nullptr, "-H 'X-Refuse: 1'");
    EXPECT_EQ(a.statusLine, "HTTP/1.1 401 Unauthorized");
    EXPECT_FALSE(stopRequested());
}

// The first request asks for a restart and the second does not, so a result taken from the last
// request alone would be false. The call has to combine the answers of the whole batch.
TEST_F(AdminRequests, ARestartAskedInABatchStaysAskedAndEveryRequestIsAnswered) {
    curlRequest first(m_port, "/restart");
    ASSERT_TRUE(testSupport::waitUntil([this] { return !m_listener->requestQueueEmpty(); }));
    // Lives outside the callback because its answer comes later in the same handleAdminRequests
    // call; waiting for it inside the callback would block. Being set also tells the second check
    // that the request was already sent.
    std::unique_ptr<curlRequest> second;
    bool bothQueued = false;
    const bool restart = handleAdminRequests(
        *m_listener,
        [&](const httpServer_RequestPtr& r) {
            // hold the first request until the second one waits behind it, so both are one batch
            if (!second) {
                second = std::make_unique<curlRequest>(m_port, "/api?op=getstatus");
                // The request being checked has left the queue, so a queue that is not empty now
                // holds the second one.
                bothQueued = testSupport::waitUntil([&] { return !m_listener->requestQueueEmpty(); });
            }
            return check(r);
        },
        [this](const httpServer_RequestPtr& r) { return dispatch(r); });
    ASSERT_TRUE(bothQueued);
    EXPECT_TRUE(restart);
    EXPECT_EQ(first.result().body, kOk);
    EXPECT_EQ(second->result().body, kApiAnswer);
    EXPECT_EQ(m_dispatched, 1);
    EXPECT_TRUE(m_listener->requestQueueEmpty());
}

// Nothing in this test takes the pending shift, so the first 30 stays and every later request
// meets it.
TEST_F(AdminRequests, ASecondTimeShiftWhileOneIsPendingAnswersTheWholeSecondsAndChangesNothing) {
    EXPECT_EQ(request("/timeshift?t=30").body, kOk);
    const answer second = request("/timeshift?t=30");
    EXPECT_EQ(second.body, "<html><body>30</body></html>");
    EXPECT_EQ(pendingTimeShift.load(), 30.0);
    // The answer is cut towards zero, -3 and not -4, while the stored value keeps its fraction.
    // The 5 that is asked for is neither added nor stored.
    pendingTimeShift = -3.7;
    EXPECT_EQ(request("/timeshift?t=5").body, "<html><body>-3</body></html>");
    EXPECT_EQ(pendingTimeShift.load(), -3.7);
}

TEST_F(AdminRequests, TimeShiftsAreReadAsAtoiReadsThemAndHugeOnesAreRefused) {
    // The limit itself is accepted: 86400 passes and -86401 does not. Text without digits counts
    // as 0 and is accepted. 99999999999 exceeds 32 bits and is still reported in full, while the
    // last row lies below the 64-bit range and is reported as the smallest 64-bit value.
    const struct {
        const char* t;
        double stored;
        const char* refusal; // nullptr: accepted
    } cases[] = {
        {"-5", -5.0, nullptr},
        {"abc", 0.0, nullptr},
        {"+7", 7.0, nullptr},
        {"%2012x", 12.0, nullptr}, // a leading blank, then digits up to the first other byte
        {"86400", 86400.0, nullptr},
        {"-86401", 0.0, "Time shift -86401 refused: more than 86400 seconds"},
        {"99999999999", 0.0, "Time shift 99999999999 refused: more than 86400 seconds"},
        {"-999999999999999999999", 0.0, "Time shift -9223372036854775808 refused: more than 86400 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        pendingTimeShift = 0.0; // the audio path took the previous shift
        const answer a = request(std::string("/timeshift?t=") + c.t);
        EXPECT_EQ(pendingTimeShift.load(), c.stored);
        if (c.refusal == nullptr) {
            EXPECT_EQ(a.body, kOk);
            continue;
        }
        EXPECT_EQ(a.statusLine, "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(a.body, std::string("<html><head><title>Bad Request</title></head><body>Bad Request<p>") + c.refusal +
                              "</body></html>");
        // The client's page and the log carry the same sentence; the log only puts its prefix in
        // front.
        const auto warnings = linesWith(c.refusal);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].type, 'W');
        EXPECT_EQ(warnings[0].text, std::string("[MAIN] ") + c.refusal);
    }
}

TEST_F(AdminRequests, KickBansTheDJOnAirForTheSignedClampedDuration) {
    // A lone number means hours, so 15 gives 54000 seconds. The sign covers the whole time even
    // when the hours are zero, so -00:10:00 gives -600. 99999999 hours are cut to 315360000
    // seconds, which is 3650 days. Unreadable text gives 0, but a missing parameter gives the
    // default of 900.
    const struct {
        const char* query;
        int64_t seconds;
    } cases[] = {
        {"?duration=01:00:00", 3600},
        {"?duration=15", 15 * 3600},
        {"?duration=-00:10:00", -600},
        {"?duration=99999999:00:00", 315360000},
        {"?duration=x", 0},
        {"", 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(request(std::string("/kickdj") + c.query).body, kOk);
        // Each kick replaces the ban of the one before; the seconds do not add up.
        EXPECT_EQ(aliceBan(), c.seconds);
    }
    // One line per request, so the kicks with a zero or negative duration are logged as well.
    EXPECT_EQ(linesWith("[MAIN] DJ Kick").size(), sizeof(cases) / sizeof(cases[0]));
}

// A failed write-back is answered with its text instead of leaving the client waiting, and the request
// queued behind it is still answered in the same call.
TEST_F(AdminRequests, AFailedActionGetsA500AndTheQueueGoesOn) {
    // The folder's name holds characters that HTML reserves, so the error page has to escape a
    // path that the log shows as it is.
    const std::string gone = m_folder.file("cal&<x>");
    std::filesystem::create_directory(gone);
    testSupport::writeFile(gone + "/station.conf", "calendarfile=" + gone + "/calendar.xml\n");
    ASSERT_TRUE(gOptions.loadAll(gone + "/station.conf"));
    // The configuration keeps the path it was loaded from. With the folder gone, the write-back
    // cannot open its file, and /writeconfig fails.
    std::filesystem::remove_all(gone);

    curlRequest failing(m_port, "/writeconfig");
    ASSERT_TRUE(testSupport::waitUntil([this] { return !m_listener->requestQueueEmpty(); }));
    std::unique_ptr<curlRequest> behind;
    bool queuedBehind = false;
    EXPECT_FALSE(handleAdminRequests(
        *m_listener,
        [&](const httpServer_RequestPtr& r) {
            if (!behind) {
                // Sent from within the first check, so /nextsong is waiting in the queue before
                // the write-back fails.
                behind = std::make_unique<curlRequest>(m_port, "/nextsong");
                queuedBehind = testSupport::waitUntil([&] { return !m_listener->requestQueueEmpty(); });
            }
            return check(r);
        },
        [this](const httpServer_RequestPtr& r) { return dispatch(r); }));
    ASSERT_TRUE(queuedBehind);

    const answer failed = failing.result();
    EXPECT_EQ(failed.statusLine, "HTTP/1.1 500 Internal Server Error");
    // The page shows the path escaped, with &amp;, &lt; and &gt; in place of the three reserved
    // characters.
    EXPECT_EQ(failed.body, "<html><head><title>Internal Server Error</title></head><body>Internal Server Error<p>"
                           "Cannot open config file " + m_folder.file("cal&amp;&lt;x&gt;") +
                               "/station.conf for writing</body></html>");
    EXPECT_EQ(behind->result().body, kOk);
    EXPECT_EQ(nextTrackRequested.load(), 1);
    const auto errors = linesWith("handleWebEventCannot open config file");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, 'E');
}

TEST(WebEvent, WithoutAnAdminServerNothingIsAsked) { EXPECT_FALSE(handleWebEvent(nullptr)); }

} // namespace
