// The DJ manager: who may go on the air, who must stop, the admin operations on the accounts and the
// names of the recordings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "programming/dj/djLog.h"
#include "programming/dj/djMgr.h"
#include "tests/support/channelCapture.h"
#include "tests/support/timeZone.h"

namespace {

// The base instant for the clocks here: 2011-03-13 07:06:40 UTC. Managers read the time through a
// callable passed to their constructor, so ban limits are tested to the second, with kNow + 1 as
// the first moment after a ban that ends at kNow.
const std::time_t kNow = 1300000000;

// The constructor takes priority, name and password only; the two flags are set afterwards. An
// account built with enabled as false is refused a run whatever its password is.
djInfo account(int32_t priority, const char* name, const char* password, bool enabled, bool archive = false)
{
    djInfo dj(priority, name, password);
    dj.enabled = enabled;
    dj.archive = archive;
    return dj;
}

// anna and bert share a priority, carl is above them; dora is disabled, emil banned until kNow, fred has
// no password
djMgr::accounts_t station()
{
    // The ban end equals the base time on purpose: at kNow emil is still refused, at kNow + 1 he
    // is let in. One account thus covers both sides of the limit.
    djInfo emil = account(5, "emil", "epw", true);
    emil.banUntil = kNow;
    // Each password that is set is the first letter of the name plus "pw", and the permission
    // matrix relies on that to log in the DJ it puts on the air first. Only anna and dora have the
    // archive flag, so a request can be seen to report either value.
    return {{"anna", account(5, "anna", "apw", true, true)}, {"bert", account(5, "bert", "bpw", true)},
            {"carl", account(6, "carl", "cpw", true)},       {"dora", account(9, "dora", "dpw", false, true)},
            {"emil", emil},                                  {"fred", account(9, "fred", "", true)}};
}

// The options are global to the process, so what one test sets, such as djdebug, would leak into
// the next without the reset in TearDown.
class DjMgrTest : public ::testing::Test {
protected:
    void TearDown() override { gOptions.resetAll(); }

    void option(const char* key, const std::string& value) { gOptions.setOptions({{key, value}}); }

    std::time_t now = kNow;
    // The lambda reads the member at each call, so assigning to now moves this manager's clock
    // without building a new one. Since now is declared first, it is already initialised when the
    // manager is constructed.
    djMgr manager{[this] { return now; }};
};

// Gives an empty name when nobody is on the air, so a caller can compare the name alone and ignore
// the result.
bool onAir(const djMgr& manager, std::string& name)
{
    djInfo dj;
    uniString::utf8 type, address;
    uint32_t port = 0;
    const bool active = manager.getActiveDJ(dj, type, address, port);
    name = active ? dj.name.toStdString() : "";
    return active;
}

// Each row is one run request against the same station, checked for its answer, the archive flag,
// the effect on the DJ already on the air and the log. Priority must be strictly greater to
// displace another DJ: bert (5) is denied against anna (5), while carl (6) has to wait until she
// stops. A second login under the name on the air is the exception, as it also waits and stops the
// first.
TEST_F(DjMgrTest, RunPermissionMatrix)
{
    const struct {
        const char* what;
        // When this is set, that DJ is granted the air while transitions are still allowed; the
        // row's own gate setting applies only afterwards.
        const char* onAirFirst; // granted before the request, or null
        bool transition;
        std::time_t clock;
        const char* name;
        const char* password;
        runPermission answer;
        // Only an unknown name leaves the caller's flag untouched, since there is no account to
        // read it from. Denied and waiting requests for a known account still report its flag.
        int archive; // -1: left as it was
        bool stopsOnAirDJ;
        const char* onAirAfter;
        // Null means no second debug line is checked, as in the rows that end in a grant.
        const char* debugLine;
    } cases[] = {
        {"unknown", nullptr, true, kNow, "zed", "x", runDenied, -1, false, "",
         "[DJMGR] DJ `zed' not found. Run permission denied."},
        {"disabled", nullptr, true, kNow, "dora", "dpw", runDenied, 1, false, "",
         "[DJMGR] DJ `dora' not enabled. Run permission denied."},
        {"banned at the ban end", nullptr, true, kNow, "emil", "epw", runDenied, 0, false, "",
         "[DJMGR] DJ `emil' is banned. Run permission denied."},
        {"banned, a second after the ban end", nullptr, true, kNow + 1, "emil", "epw", runGranted, 0, false, "emil",
         nullptr},
        {"wrong password", nullptr, true, kNow, "anna", "APW", runDenied, 1, false, "",
         "[DJMGR] DJ `anna' bad password. Run permission denied."},
        {"empty password never matches", nullptr, true, kNow, "fred", "", runDenied, 0, false, "",
         "[DJMGR] DJ `fred' bad password. Run permission denied."},
        {"transition not allowed", nullptr, false, kNow, "anna", "apw", runWait, 1, false, "",
         "[DJMGR] No DJ currently active, but transitioning not yet allowed for anna"},
        {"transition allowed", nullptr, true, kNow, "anna", "apw", runGranted, 1, false, "anna", nullptr},
        {"equal priority", "anna", true, kNow, "bert", "bpw", runDenied, 0, false, "anna",
         "[DJMGR] DJ `bert' does not have greater priority than anna. Run permission denied."},
        {"higher priority", "anna", true, kNow, "carl", "cpw", runWait, 0, true, "anna",
         "[DJMGR] DJ `carl' has permission to run, but we must stop DJ anna first."},
        {"higher priority, gate closed", "anna", false, kNow, "carl", "cpw", runWait, 0, true, "anna",
         "[DJMGR] DJ `carl' has permission to run, but we must stop DJ anna first."},
        {"the same name again", "anna", true, kNow, "anna", "apw", runWait, 1, true, "anna",
         "[DJMGR] DJ `anna' has permission to run, but we must stop DJ anna first."},
        {"lower priority", "carl", true, kNow, "anna", "apw", runDenied, 1, false, "carl",
         "[DJMGR] DJ `anna' does not have greater priority than carl. Run permission denied."},
    };
    // Without this option a refusal logs nothing, and the checks on the debug lines below would
    // have no input.
    option("djdebug", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new manager for each row keeps the DJ on the air, the stop request and the closed gate
        // of one row away from the next.
        djMgr subject([&c] { return c.clock; });
        testSupport::channelCapture log(djLog());
        subject.setDJs(station());
        bool archive = false;
        if (c.onAirFirst) {
            // Rebuilds the password from the name: "anna" gives "apw" and "carl" gives "cpw".
            const std::string pw = std::string(c.onAirFirst).substr(0, 1) + "pw";
            ASSERT_EQ(subject.requestRunPermission(c.onAirFirst, pw, "127.0.0.1", 1, archive), runGranted);
        }
        // This has to follow the first grant. With the gate already closed and nobody on the air,
        // that request would get runWait and the assertion above would fail.
        if (!c.transition)
            subject.disallowTransition();
        // Drops the lines of the setup grant, so the first debug line and the count of grants
        // below belong to the request under test.
        log.clear();

        // Starting from the opposite value shows that the request really wrote the flag. For 1 it
        // starts false and must become true, for 0 it starts true and must become false, and for
        // -1 it starts true and must stay so.
        archive = c.archive == 1 ? false : true; // the opposite of what is expected
        const runPermission answer = subject.requestRunPermission(c.name, c.password, "127.0.0.2", 2, archive);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(archive, c.archive >= 0 ? c.archive == 1 : true);

        std::string who;
        onAir(subject, who);
        EXPECT_EQ(who, c.onAirAfter);
        if (c.onAirFirst) {
            // The DJ on the air learns of a stop only through its next continue request, so that
            // answer shows whether the newcomer triggered one. The empty password does no harm
            // because it is not checked at this point.
            EXPECT_EQ(subject.requestContinuePermission(c.onAirFirst, "", "mp3"),
                      c.stopsOnAirDJ ? continueStop : continueGoOn);
        }

        const std::vector<std::string> debug = log.ofType('D');
        // The request itself is logged first, even for a name that has no account; the reason for
        // the answer follows as the second line.
        ASSERT_FALSE(debug.empty());
        EXPECT_EQ(debug.front(), "[DJMGR] DJ `" + std::string(c.name) + "' requesting run permission");
        if (c.debugLine) {
            ASSERT_GE(debug.size(), 2u);
            EXPECT_EQ(debug[1], c.debugLine);
        }
        const bool granted = answer == runGranted;
        EXPECT_EQ(log.count('I', "[DJMGR] No DJ currently active. Run permission granted for " + std::string(c.name)),
                  granted ? 1 : 0);
        // No captured line may contain the password. Searching for an empty string would match at
        // position 0 of every line, so fred's row looks for a control character instead.
        for (const auto& line : log.lines())
            EXPECT_EQ(line.text.find(c.password[0] ? c.password : "\x01"), std::string::npos) << line;
    }
}

TEST_F(DjMgrTest, EveryDenialSaysWhy)
{
    // The ban end is printed as local time, so the expected text for emil holds only in a fixed
    // zone.
    testSupport::timeZone utc("UTC");
    const struct {
        const char* what;
        const char* onAirFirst;
        const char* name;
        const char* password;
        runPermission answer;
        const char* reason;
    } cases[] = {
        {"unknown", nullptr, "zed", "x", runDenied, "no such account"},
        {"disabled, right password", nullptr, "dora", "dpw", runDenied, "not scheduled now"},
        {"banned", nullptr, "emil", "epw", runDenied, "banned until 2011-03-13 07:06:40"},
        {"wrong password", nullptr, "anna", "APW", runDenied, "wrong password"},
        {"no password on the account", nullptr, "fred", "", runDenied, "wrong password"},
        {"equal priority on air", "anna", "bert", "bpw", runDenied, "a higher-priority DJ is on air (anna)"},
        {"granted", nullptr, "anna", "apw", runGranted, ""},
        {"waits for a lower one", "anna", "carl", "cpw", runWait, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        djMgr subject([] { return kNow; });
        subject.setDJs(station());
        bool archive = false;
        if (c.onAirFirst) {
            // The literal password is enough here because anna is the only DJ that these rows put
            // on the air first.
            ASSERT_EQ(subject.requestRunPermission(c.onAirFirst, "apw", "127.0.0.1", 1, archive), runGranted);
        }
        runRefusal refusal;
        // In the rows for a grant and a wait the text must come out empty, which works only if the
        // request resets the reason it was handed.
        refusal.why = runRefusal::reason::banned; // a stale value is replaced
        EXPECT_EQ(subject.requestRunPermission(c.name, c.password, "127.0.0.2", 2, archive, refusal), c.answer);
        EXPECT_EQ(refusal.text(), c.reason);
        // An empty password would be found in any text, so fred's row leaves this check out.
        if (c.password[0]) {
            EXPECT_EQ(refusal.text().find(c.password), std::string::npos);
        }
    }
}

// the protocol asks the calendar after the manager answered; the text then says when the DJ may come
TEST(RunRefusal, NotScheduledNamesTheNextEventOnceAsked)
{
    testSupport::timeZone utc("UTC");
    // The text depends on three states of nextEvent: left at its default it adds nothing, 0 says
    // that no event is coming, and a real time is printed in the local zone.
    runRefusal refusal;
    refusal.why = runRefusal::reason::notScheduled;
    EXPECT_EQ(refusal.text(), "not scheduled now");
    refusal.nextEvent = 0;
    EXPECT_EQ(refusal.text(), "not scheduled now (no event of theirs is coming)");
    refusal.nextEvent = 1798405200; // 2026-12-27 21:00:00 UTC
    EXPECT_EQ(refusal.text(), "not scheduled now (the next event starts 2026-12-27 21:00:00)");
}

TEST_F(DjMgrTest, AnExpiredBanIsClearedByTheNextRunRequestButShownAsNoneBefore)
{
    manager.setDJs(station());
    // One second past emil's ban end. listDJs now reports his ban as 0, while copyAllDJs still
    // shows the stored kNow; listing does not alter the account.
    now = kNow + 1;
    const std::vector<djInfo> listed = manager.listDJs();
    ASSERT_EQ(listed.size(), 6u);
    // The list comes in name order, so index 4 is emil, after anna, bert, carl and dora.
    EXPECT_EQ(listed[4].name, uniString::utf8("emil"));
    EXPECT_EQ(listed[4].banUntil, 0);
    EXPECT_EQ(manager.copyAllDJs().at("emil").banUntil, kNow);

    bool archive = false;
    // Here the stored value changes: the run request finds the ban expired and sets banUntil to 0,
    // as the next copy shows.
    EXPECT_EQ(manager.requestRunPermission("emil", "epw", "127.0.0.1", 1, archive), runGranted);
    EXPECT_EQ(manager.copyAllDJs().at("emil").banUntil, 0);
}

TEST_F(DjMgrTest, QuietWithoutDebugExceptForTheGrant)
{
    manager.setDJs(station());
    testSupport::channelCapture log(djLog());
    bool archive = false;
    // Neither a wrong password nor an unknown name leaves a line while djdebug is off. The grant
    // is logged at info level regardless of the option.
    EXPECT_EQ(manager.requestRunPermission("anna", "wrong", "127.0.0.1", 1, archive), runDenied);
    EXPECT_EQ(manager.requestRunPermission("zed", "x", "127.0.0.1", 1, archive), runDenied);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(manager.requestRunPermission("anna", "apw", "127.0.0.1", 1, archive), runGranted);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "[DJMGR] No DJ currently active. Run permission granted for anna");
}

TEST_F(DjMgrTest, ANameFromAClientCannotForgeALogLine)
{
    manager.setDJs(station());
    option("djdebug", "1");
    testSupport::channelCapture log(djLog());
    bool archive = false;
    // The name holds a line feed and tabs laid out like a separate log record. Logged raw, it
    // would start a new line that looks like a genuine error entry.
    EXPECT_EQ(manager.requestRunPermission("zed\n2026-01-01 00:00:00\tE\tmsg:forged", "x", "127.0.0.1", 1, archive),
              runDenied);
    ASSERT_FALSE(log.lines().empty());
    for (const testSupport::logLine& line : log.lines()) {
        EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
        // The doubled backslashes in the literal mean that the log must contain the visible
        // characters \x0A and \x09 in place of the control bytes.
        EXPECT_NE(line.text.find("zed\\x0A2026-01-01 00:00:00\\x09E\\x09msg:forged"), std::string::npos) << line.text;
    }
}

TEST_F(DjMgrTest, ContinueAndDoneNameTheDJOnAir)
{
    manager.setDJs(station());
    testSupport::channelCapture log(djLog());
    // With nobody on the air, a continue request is answered with stop and an error is logged;
    // djDone from such a client also only logs an error.
    EXPECT_EQ(manager.requestContinuePermission("anna", "apw", "mp3"), continueStop);
    manager.djDone("anna");
    EXPECT_EQ(log.ofType('E'),
              (std::vector<std::string>{
                  "[DJMGR] DJ `anna' requested continue permission, but no DJ is registered as active.",
                  "[DJMGR] DJ `anna' said it was done, but no DJ is registered as active."}));

    bool archive = false;
    ASSERT_EQ(manager.requestRunPermission("anna", "apw", "127.0.0.9", 4711, archive), runGranted);
    EXPECT_TRUE(archive);
    log.clear();
    // A DJ that is not the one on the air is told to stop, and its djDone does not take anna off,
    // as her continue request below still succeeds.
    EXPECT_EQ(manager.requestContinuePermission("bert", "bpw", "aacp"), continueStop);
    manager.djDone("bert");
    EXPECT_EQ(log.ofType('E'),
              (std::vector<std::string>{"[DJMGR] DJ `bert' requested continue permission, but DJ anna is the one "
                                        "registered as active.",
                                        "[DJMGR] DJ `bert' said it was done, but DJ anna is the one registered as "
                                        "active."}));

    // the password is not looked at while streaming
    EXPECT_EQ(manager.requestContinuePermission("anna", "", "aacp"), continueGoOn);
    djInfo dj;
    uniString::utf8 type, address;
    uint32_t port = 0;
    ASSERT_TRUE(manager.getActiveDJ(dj, type, address, port));
    EXPECT_EQ(dj.name, uniString::utf8("anna"));
    // The stream type comes from the continue request, while address and port are those given with
    // the run request.
    EXPECT_EQ(type, uniString::utf8("aacp"));
    EXPECT_EQ(address, uniString::utf8("127.0.0.9"));
    EXPECT_EQ(port, 4711u);
    EXPECT_TRUE(manager.isDJActive());

    manager.djDone("anna");
    EXPECT_FALSE(manager.isDJActive());
    EXPECT_EQ(log.count('I', "[DJMGR] DJ `anna' is done."), 1);
    // a new grant starts without the last stream's type
    ASSERT_EQ(manager.requestRunPermission("bert", "bpw", "127.0.0.1", 1, archive), runGranted);
    ASSERT_TRUE(manager.getActiveDJ(dj, type, address, port));
    EXPECT_TRUE(type.empty());
}

// Every way of asking the DJ on the air to stop: the next continue request says stop, done ends the
// stop request, and the DJ that waited takes the air at its next request.
TEST_F(DjMgrTest, StopRequestsEndAtDone)
{
    const struct {
        const char* what;
        // A plain function pointer is enough since the lambdas capture nothing. Each one gets the
        // row's own manager as its argument.
        void (*ask)(djMgr&);
    } causes[] = {
        {"ban of the DJ on air", [](djMgr& m) { m.banActiveDJ(60); }},
        {"ban by name", [](djMgr& m) { m.banDJWithLock("anna", 60); }},
        {"disable", [](djMgr& m) { m.disableDJ("anna"); }},
        {"delete", [](djMgr& m) { m.deleteDJ("anna"); }},
        {"a stronger DJ", [](djMgr& m) {
             bool archive = false;
             m.requestRunPermission("carl", "cpw", "127.0.0.1", 1, archive);
         }},
    };
    for (const auto& cause : causes) {
        SCOPED_TRACE(cause.what);
        djMgr subject([this] { return now; });
        subject.setDJs(station());
        bool archive = false;
        ASSERT_EQ(subject.requestRunPermission("anna", "apw", "127.0.0.1", 1, archive), runGranted);
        EXPECT_EQ(subject.requestContinuePermission("anna", "", "mp3"), continueGoOn);
        cause.ask(subject);
        EXPECT_EQ(subject.requestContinuePermission("anna", "", "mp3"), continueStop);
        // Asked twice because the stop request is not used up by being delivered; it holds until
        // djDone. This works even after anna's account has been deleted.
        EXPECT_EQ(subject.requestContinuePermission("anna", "", "mp3"), continueStop);
        subject.djDone("anna");
        EXPECT_FALSE(subject.isDJActive());
        // In the last row carl has already asked once and had to wait; waiting does not put him on
        // the air, so he must ask again. The continue request after this shows that the stop meant
        // for anna did not pass to him.
        ASSERT_EQ(subject.requestRunPermission("carl", "cpw", "127.0.0.1", 1, archive), runGranted);
        EXPECT_EQ(subject.requestContinuePermission("carl", "", "mp3"), continueGoOn);
    }
}

TEST_F(DjMgrTest, BansAreMeasuredFromNowAndEndAfterTheirLastSecond)
{
    manager.setDJs(station());
    testSupport::channelCapture log(djLog());
    manager.banDJWithLock("bert", 30);
    EXPECT_EQ(manager.copyAllDJs().at("bert").banUntil, kNow + 30);
    // A new ban replaces the old one and counts from the present: -10 after 30 gives kNow - 10,
    // not kNow + 20. A negative length therefore leaves a ban that has already ended.
    manager.banDJWithLock("bert", -10);
    EXPECT_EQ(manager.copyAllDJs().at("bert").banUntil, kNow - 10);
    manager.banDJWithLock("zed", 30);
    manager.banActiveDJ(30);
    EXPECT_EQ(log.ofType('W'),
              (std::vector<std::string>{"[DJMGR] DJ zed cannot be banned because (s)he's not in the system anymore.",
                                        "[DJMGR] No active DJ available to ban."}));
    // Only the two bans of bert are counted; the unknown name and the ban with nobody on the air
    // gave warnings instead.
    EXPECT_EQ(log.count('I', "[DJMGR] Banning DJ bert"), 2);

    manager.banDJWithLock("bert", 30);
    bool archive = false;
    // The ban was set to kNow + 30 and still applies in that very second. The clock then stays
    // put, so the grant below is due to unbanDJ and not to the ban running out.
    now = kNow + 30;
    EXPECT_EQ(manager.requestRunPermission("bert", "bpw", "127.0.0.1", 1, archive), runDenied);
    manager.unbanDJ("bert");
    EXPECT_EQ(manager.copyAllDJs().at("bert").banUntil, 0);
    EXPECT_EQ(manager.requestRunPermission("bert", "bpw", "127.0.0.1", 1, archive), runGranted);
}

TEST_F(DjMgrTest, AdminFailuresChangeNothing)
{
    manager.setDJs(station());
    // Taken before the failing calls and compared at the end. The rejected addDJ, for example,
    // would show up as anna having password "new" and priority 1.
    const djMgr::accounts_t before = manager.copyAllDJs();
    const struct {
        const char* what;
        void (*call)(djMgr&);
        const char* text;
    } cases[] = {
        {"add existing", [](djMgr& m) { m.addDJ("anna", "new", 1); }, "DJ anna already exists"},
        {"modify missing", [](djMgr& m) { m.modifyDJ("zed", "new", 1); }, "DJ zed could not be found"},
        {"delete missing", [](djMgr& m) { m.deleteDJ("zed"); }, "deleteDJ zed does not exist."},
        {"unban missing", [](djMgr& m) { m.unbanDJ("zed"); }, "DJ zed was not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call(manager);
            // Reached only if the call returned normally, which would mean the failure was not
            // reported.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    const djMgr::accounts_t after = manager.copyAllDJs();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& entry : before) {
        EXPECT_EQ(after.at(entry.first).password, entry.second.password);
        EXPECT_EQ(after.at(entry.first).priority, entry.second.priority);
    }
}

TEST_F(DjMgrTest, AnAddedAccountWaitsForItsCalendarEvent)
{
    testSupport::channelCapture log(djLog());
    manager.addDJ("zoe", "zpw", 3);
    manager.modifyDJ("zoe", "zpw2", 4);
    EXPECT_EQ(log.ofType('I'), (std::vector<std::string>{"[DJMGR] Adding DJ `zoe'(3)", "[DJMGR] Modifying DJ `zoe'(4)"}));
    const djInfo zoe = manager.copyAllDJs().at("zoe");
    EXPECT_EQ(zoe.priority, 4);
    EXPECT_EQ(zoe.password, uniString::utf8("zpw2"));
    EXPECT_EQ(zoe.banUntil, 0);
    // A new account starts disabled, so the right password alone does not get it on the air.
    EXPECT_FALSE(zoe.enabled || zoe.archive || zoe.flagC);

    bool archive = true;
    EXPECT_EQ(manager.requestRunPermission("zoe", "zpw2", "127.0.0.1", 1, archive), runDenied);
    EXPECT_FALSE(archive);
    // The second argument sets the account's archive flag, which the following run request then
    // reports to the caller. For an unknown name enableDJ returns false and logs an error; it does
    // not throw, unlike modifyDJ and deleteDJ.
    EXPECT_TRUE(manager.enableDJ("zoe", true));
    EXPECT_EQ(manager.requestRunPermission("zoe", "zpw2", "127.0.0.1", 1, archive), runGranted);
    EXPECT_TRUE(archive);

    EXPECT_FALSE(manager.enableDJ("zed", false));
    manager.disableDJ("zed");
    EXPECT_EQ(log.ofType('E'),
              (std::vector<std::string>{
                  "[DJMGR] Enable request for DJ `zed' failed because the DJ is not registered with the system.",
                  "[DJMGR] Disable request for DJ `zed' failed because the DJ is not registered with the system."}));
}

TEST_F(DjMgrTest, HandingOverWarnsAboutNamesAndPasswordsAndDumpsWithDebug)
{
    djMgr::accounts_t accounts = {{"anna", account(5, "anna", "apw", true)},
                                  {"../up", account(1, "../up", "pw", false)},
                                  {"nopw", account(2, "nopw", "", false)}};
    {
        // The inner block ends this capture before the second one starts, so the dump below is
        // collected on its own.
        testSupport::channelCapture log(djLog());
        manager.setDJs(accounts);
        const std::vector<std::string> warnings = log.ofType('W');
        ASSERT_EQ(warnings.size(), 2u);
        // The warning shows the name as it would appear in a recording: "../up" becomes ".._up"
        // when the slash is replaced, then "_.._up" because a leading dot gets an underscore in
        // front. Finding the text at position 0 means the line starts with it.
        EXPECT_EQ(warnings[0].rfind("[DJMGR] DJ `_.._up' ", 0), 0u) << warnings[0];
        EXPECT_EQ(warnings[1].rfind("[DJMGR] DJ `nopw' ", 0), 0u) << warnings[1];
        EXPECT_TRUE(log.ofType('D').empty());
    }
    option("djdebug", "1");
    testSupport::channelCapture log(djLog());
    // A nonzero end makes the ban visible in the dump as B:77. The dump keeps names as they were
    // given, so "../up" appears unchanged there.
    accounts.at("anna").banUntil = 77;
    manager.setDJs(accounts);
    EXPECT_EQ(log.ofType('D'), (std::vector<std::string>{"[DJMGR] DJ Information", "[DJMGR] ../up - L:../up R:1 B:0 E:0 C:0",
                                                         "[DJMGR] anna - L:anna R:5 B:77 E:1 C:0",
                                                         "[DJMGR] nopw - L:nopw R:2 B:0 E:0 C:0"}));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("apw"), std::string::npos);
}

TEST_F(DjMgrTest, RecordingNamesStayInTheirFolder)
{
    const char* const savedZone = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the text that getenv returned. Later
    // the pointer serves only to tell whether TZ was set at all.
    const std::string zone = savedZone ? savedZone : "";
    setenv("TZ", "UTC0", 1);
    // Makes the C library take up the changed TZ, so that local time is UTC and matches the
    // instant built by timegm.
    tzset();
    std::tm fixed{};
    // tm counts years from 1900 and months from 0, so 111 and 6 mean July 2011.
    fixed.tm_year = 111;
    fixed.tm_mon = 6;
    fixed.tm_mday = 9;
    fixed.tm_hour = 8;
    fixed.tm_min = 5;
    fixed.tm_sec = 3;
    const std::time_t when = timegm(&fixed);

    // A pattern that expands to 130 characters is too long and gives "baddatetime" in the name, as
    // does an empty pattern.
    const std::string longPattern(130, 'x');
    const char* const kDefault = nullptr;
    const struct {
        const char* folder;
        const char* pattern; // null: the default
        const char* name;
        const char* expected;
    } cases[] = {
        {"/rec", kDefault, "anna", "/rec/anna_2011_07_09_08_05_03.mp3"},
        {"/rec/", kDefault, "anna", "/rec/anna_2011_07_09_08_05_03.mp3"},
        {"", kDefault, "anna", "anna_2011_07_09_08_05_03.mp3"},
        {"/rec", "-%H%M.", "anna", "/rec/anna-0805.mp3"},
        {"/rec", "", "anna", "/rec/anna_baddatetime.mp3"},
        {"/rec", longPattern.c_str(), "anna", "/rec/anna_baddatetime.mp3"},
        {"/rec", kDefault, "../../etc/cron", "/rec/_.._.._etc_cron_2011_07_09_08_05_03.mp3"},
        {"/rec", kDefault, "a\\b\nc\x1f" "d", "/rec/a_b_c_d_2011_07_09_08_05_03.mp3"},
        {"/rec", kDefault, ".hidden", "/rec/_.hidden_2011_07_09_08_05_03.mp3"},
        {"/rec", kDefault, "Zo\xc3\xab <&>", "/rec/Zo\xc3\xab <&>_2011_07_09_08_05_03.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Clears the pattern of the row before; otherwise a row that expects the default would
        // inherit it.
        gOptions.resetAll();
        option("djbroadcasts", c.folder);
        if (c.pattern)
            option("djfilepattern", c.pattern);
        ASSERT_EQ(gOptions.djfilepattern().toStdString(), c.pattern ? c.pattern : "_%Y_%m_%d_%H_%M_%S.");
        // The pattern supplies the dot before the extension: "-%H%M." at 08:05 gives "-0805.", and
        // "mp3" is appended to that.
        EXPECT_EQ(djArchiveFileName(c.name, "mp3", when).toStdString(), c.expected);
    }
    // An empty name stays empty; the underscore is put only before a leading dot.
    EXPECT_EQ(djRecordingName("").toStdString(), "");

    // An unset TZ and an empty one are different states, so the variable is removed again if it
    // did not exist before.
    if (savedZone)
        setenv("TZ", zone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(DjMgrTest, CopiesWhileAnotherThreadSets)
{
    // Each round replaces the whole table with a single account, so a copy taken meanwhile may
    // hold none, before the first round, or one. Two would mean that it mixed an old table with a
    // new one.
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i)
            manager.setDJs({{"dj" + std::to_string(i), djInfo(i, "dj" + std::to_string(i), "pw")}});
    });
    for (int i = 0; i < 300; ++i)
        EXPECT_LE(manager.copyAllDJs().size(), 1u);
    // Waiting for the writer guarantees that the last table, the one with dj299, is in place
    // before it is read.
    writer.join();
    EXPECT_EQ(manager.copyAllDJs().at("dj299").priority, 299);
}

} // namespace
