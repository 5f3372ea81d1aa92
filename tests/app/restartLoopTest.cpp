/*
 * Drives the service's main function through several lives in one process, with hooks taking the
 * place of an admin or a failing worker. A run function set on programService wraps or replaces
 * run(): returning 45 asks for another life, while the other results tried here end the loop. A
 * startup observer, called inside a started life, records what it sees or marks a fatal stop, and
 * sets gStopEvent so that the life ends at once. The hooks are plain functions, so they share
 * results, paths and the folder through the namespace's variables, which a test must fill before
 * it calls main.
 */
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/vu/vuMeter.h"
#include "app/eventQueue.h"
#include "app/mainLoop.h"
#include "app/run.h"
#include "app/vandrelService.h"
#include "audio/capture/capture.h"
#include "audio/decoders/live/inputRings.h"
#include "audio/dsp/dspManager.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "base/logging/logger.h"
#include "base/service/processEvents.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/dj/djMgr.h"
#include "programming/playlists/playlistMgr.h"
#include "tests/app/testStation.h"

using testSupport::readFile;
using testSupport::tempFolder;

namespace {

using programService = stdServiceUnix<vandrel_service, config>;

// the global objects of one life, in creation order
std::vector<const void*> lifeGlobals() {
    return {gDjMgr,       gCalendarMgr,  gEventQueue, gDjRing,   gCaptureRing,
            gRelayRing,   gDecodedDataDistributor,    gPlaylistMgr, gDspManager,
            gBroadcastStallManager,      gCapture,    gVUImages};
}

// Not the opposite of noneNull: with one object left of the twelve, both give false, so a
// half-done teardown and a half-done start each fail their check.
bool allNull(const std::vector<const void*>& objects) {
    for (const void* o : objects)
        if (o != nullptr) return false;
    return true;
}
bool noneNull(const std::vector<const void*>& objects) {
    for (const void* o : objects)
        if (o == nullptr) return false;
    return true;
}

// what the main loop found when a life had started
struct lifeSeen {
    bool restartRequired;
    bool stopFlag;
    pid_t pid;
    bool loggerRunning;
    bool globalsMade;
    int shuffle;
    std::size_t waitEntries;
};

// Two entries here after main show that memory survived the restart, which a replaced process
// image would have lost; the pid in them rules out a fork.
std::vector<lifeSeen> lives;
std::vector<int> runResults;
// Starts true and is joined with && at each check, so one leftover global keeps it false to the
// end.
bool globalsGoneBetweenLives = true;
tempFolder* station = nullptr;
std::string secondLog;

void watchLife() {
    // The record is taken before the dirt below is left; the other way round, a life would see its
    // own changes instead of inherited ones.
    lives.push_back({gRestartRequired.load(), stopRequested(), getpid(),
                     gLogger.get() != nullptr && gLogger.get()->isStarted(), noneNull(lifeGlobals()),
                     gOptions.shuffle(), waitList.size()});
    // leave dirt that the next life must clear, and end this life at the first pass
    gOptions.setOptions({{"shuffle", "5"}});
    gRestartRequired = true;
    gStopEvent.set();
}

// the real run, standing in for an admin restart once
int runThenRestartOnce(stdServiceBase& service) {
    globalsGoneBetweenLives = globalsGoneBetweenLives && allNull(lifeGlobals());
    const int result = run(service);
    runResults.push_back(result);
    globalsGoneBetweenLives = globalsGoneBetweenLives && allNull(lifeGlobals());
    // True just after the first life. The second returns run()'s own result, which ends the loop;
    // without this test the lives would go on without end.
    if (runResults.size() == 1) {
        // the next life must read the file again: it now names another log file
        writeStation(*station, "station.conf", secondLog, "shuffle=0\n");
        return 45;
    }
    return result;
}

std::vector<int> scripted;
std::size_t scriptedCalls = 0;
// Hands out the scripted results in order, one a life, so a script has to end with a result that
// stops the loop: {45, 45, 0} gives three calls.
int scriptedRun(stdServiceBase&) { return scripted[scriptedCalls++]; }

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" is found twice in
    // "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace

TEST(RestartLoop, ARestartReloadsTheConfigurationAndRebuildsEveryGlobalInTheSameProcess) {
    tempFolder folder;
    station = &folder;
    const std::string firstLog = folder.file("first.log");
    secondLog = folder.file("second.log");
    const std::string conf = writeStation(folder, "station.conf", firstLog, "shuffle=0\n");

    setStartupObserver(&watchLife);
    programService::setRunFunction(&runThenRestartOnce);
    programService service;
    const int status = service.main({conf});
    programService::setRunFunction(nullptr);
    setStartupObserver(nullptr);

    EXPECT_EQ(status, 0);
    ASSERT_EQ(lives.size(), 2u);
    EXPECT_EQ(runResults, (std::vector<int>{0, 0}));
    EXPECT_TRUE(globalsGoneBetweenLives);
    for (const auto& life : lives) {
        EXPECT_FALSE(life.restartRequired);
        EXPECT_FALSE(life.stopFlag);
        EXPECT_EQ(life.pid, getpid());
        EXPECT_TRUE(life.loggerRunning);
        EXPECT_TRUE(life.globalsMade);
        EXPECT_EQ(life.shuffle, 0) << "a change made at run time outlived its life";
        // An entry left over from the first life would make the second count larger than 7.
        EXPECT_EQ(life.waitEntries, 7u);
    }
    EXPECT_EQ(gLogger.get(), nullptr);

    // each life had a logger of its own, on the file its configuration named
    const std::string first = readFile(firstLog);
    const std::string second = readFile(secondLog);
    const std::string pidLine = "\tI\tmsg:[MAIN] PID: " + std::to_string(getpid()) + "\n";
    // A logger carried over into the second life would leave second.log without these lines.
    for (const std::string* log : {&first, &second}) {
        EXPECT_EQ(countOf(*log, "\tI\tmsg:<***>\tLogger startup\n"), 1u) << *log;
        EXPECT_EQ(countOf(*log, pidLine), 1u) << *log;
        EXPECT_EQ(countOf(*log, "\tI\tmsg:[MAIN] Exiting loop\n"), 1u) << *log;
        EXPECT_EQ(countOf(*log, "\tI\tmsg:<***>\tLogger shutdown\n"), 1u) << *log;
    }
    // calendarrewrite is on by default: a missing calendar file is an empty calendar, written back
    EXPECT_NE(readFile(folder.file("calendar.xml")).find("eventlist"), std::string::npos);
    station = nullptr;
}

TEST(RestartLoop, OnlyARestartResultStartsAnotherLife) {
    tempFolder folder;
    const std::string conf = writeStation(folder, "station.conf", folder.file("loop.log"));
    // 44 stands beside 45 to show that the loop looks for that exact value, and {45, -2} that main
    // returns the last life's result.
    const struct {
        std::vector<int> results;
        int status;
        std::size_t lives;
    } cases[] = {
        {{0}, 0, 1}, {{-1}, -1, 1}, {{-2}, -2, 1}, {{45, 45, 0}, 0, 3}, {{45, -2}, -2, 2}, {{44}, 44, 1},
    };
    programService::setRunFunction(&scriptedRun);
    for (const auto& c : cases) {
        scripted = c.results;
        scriptedCalls = 0;
        programService service;
        EXPECT_EQ(service.main({conf}), c.status);
        EXPECT_EQ(scriptedCalls, c.lives);
    }
    programService::setRunFunction(nullptr);
}

// A failure while the next life is being set up ends the loop as a failure (exit status 255), whatever
// the last life returned, and the last line on standard error says why.
TEST(RestartLoop, AFailingRestartEndsAsAFailureAndSaysWhy) {
    tempFolder folder;
    station = &folder;
    const std::string conf = writeStation(folder, "station.conf", folder.file("a.log"));
    // A static member of a local struct converts to the plain function pointer that setRunFunction
    // is given; it reaches the folder through station because it can't use the test's locals.
    struct logFolderGoes {
        static int run(stdServiceBase&) {
            ++scriptedCalls;
            // The folder "gone" is not made, so the log file named here can't be opened when the
            // next life is set up.
            writeStation(*station, "station.conf", station->file("gone/b.log"));
            return 45;
        }
    };
    scriptedCalls = 0;
    programService::setRunFunction(&logFolderGoes::run);
    programService service;
    testing::internal::CaptureStderr();
    const int status = service.main({conf});
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -1);
    programService::setRunFunction(nullptr);
    // One call: the second life failed before its run function was reached.
    EXPECT_EQ(scriptedCalls, 1u);
    EXPECT_NE(stderrText.find("Exception in main: "), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("gone/b.log"), std::string::npos) << stderrText;
    EXPECT_EQ(gLogger.get(), nullptr);
    EXPECT_EQ(countOf(readFile(folder.file("a.log")), "\tI\tmsg:<***>\tLogger shutdown\n"), 1u);
    station = nullptr;
}

namespace {

std::vector<int> fatalLives;

void endLife() { gStopEvent.set(); }
void endLifeByAFatalError() {
    setFatalStop("test worker");
    gStopEvent.set();
}

// the first life ends by a worker's fatal error and is then restarted as if an admin had asked
int fatalThenRestart(stdServiceBase& service) {
    // The observer is chosen by the number of results so far: none yet means the first life, which
    // gets the fatal stop.
    setStartupObserver(fatalLives.empty() ? &endLifeByAFatalError : &endLife);
    fatalLives.push_back(run(service));
    // The first result is kept in fatalLives for the test, while the loop is given 45 in its
    // place.
    if (fatalLives.size() > 1) return fatalLives.back();
    writeStation(*station, "station.conf", secondLog);
    return 45;
}

} // namespace

TEST(RestartLoop, AFatalStopEndsALifeWithAFailureThatTheNextLifeDoesNotInherit) {
    tempFolder folder;
    station = &folder;
    const std::string log = folder.file("fatal.log");
    secondLog = folder.file("after.log");
    const std::string conf = writeStation(folder, "station.conf", log);
    fatalLives.clear();
    programService::setRunFunction(&fatalThenRestart);
    programService service;
    EXPECT_EQ(service.main({conf}), 0);
    programService::setRunFunction(nullptr);
    setStartupObserver(nullptr);

    ASSERT_EQ(fatalLives.size(), 2u);
    EXPECT_EQ(fatalLives[0], fatalStopResult);
    // Without this, a fatalStopResult of 0 would pass the line above and look like a normal end.
    EXPECT_NE(fatalLives[0], 0);
    EXPECT_EQ(fatalLives[1], 0);
    EXPECT_EQ(fatalStopThread(), "");
    // the failure is said once, as the last error line of its life
    const std::string text = readFile(log);
    const std::string line = "\tE\tmsg:[MAIN] Station stopped by a fatal error of the test worker thread\n";
    EXPECT_EQ(countOf(text, line), 1u) << text;
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.find("\tE\t", at + line.size()), std::string::npos) << "an error line after it";
    EXPECT_EQ(readFile(secondLog).find("fatal error"), std::string::npos);
    station = nullptr;
}
