/*
 * Drives the service framework inside the test process, with a service whose steps are replaced by
 * callbacks and whose logger writes into memory records. The tests compare two traces: the order
 * in which the framework called the overrides, kept in calls, and the log lines that reached the
 * console or file record. They share the global gLogger and gStopEvent with the framework, so a
 * run's starting state depends on what the previous one left there.
 */
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging/logger.h"
#include "base/service/processEvents.h"
#include "base/service/stdServiceUnixgeneric.h"
#include "tests/base/logging/recordingOutput.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"

using testSupport::tempFolder;
using testSupport::waitUntil;

namespace {

// A service whose steps the test scripts; the framework's own operations stay as they are.
class scriptedService : public stdServiceUnixgeneric {
public:
    // One entry per override call, in call order, so a comparison shows missing, extra and
    // misplaced steps alike.
    std::vector<std::string> calls;
    std::function<void()> initStep = [] {};
    std::function<int()> mainStep = [] { return 0; };
    bool fileOutputFails = false;
    // The records are shared with the logger's outputs and stay readable after the logger is gone,
    // which is when most checks on them happen.
    std::shared_ptr<outputRecord> console = std::make_shared<outputRecord>();
    std::shared_ptr<outputRecord> file = std::make_shared<outputRecord>();

    void addConsoleElements() override {
        calls.push_back("console");
        gLogger.get()->addElement(std::make_unique<recordingOutput>(console));
    }
    void addFileElements(bool restart) override {
        calls.push_back(restart ? "file restart" : "file");
        // Stopping the thread before the possible throw puts the failing restart in its harder
        // state: the old logger no longer runs when the failure occurs, yet must be running again
        // afterwards.
        if (restart) stopLoggerThread();
        if (fileOutputFails) throw std::runtime_error("logger could not open file /missing/v.log");
        gLogger.get()->addElement(std::make_unique<recordingOutput>(file));
    }
    void init() override {
        calls.push_back("init");
        initStep();
    }
    int main(const argumentList&) override {
        calls.push_back("main");
        return mainStep();
    }
    void onStop() override { calls.push_back("stop"); }
};

// Reduces each recorded line to its level letter and message, leaving out the text in front of
// them that changes from run to run.
std::vector<std::string> messageTexts(outputRecord& record) {
    std::vector<std::string> texts;
    for (const auto& line : record.linesCopy()) {
        // The marker takes five characters and the line end one. For "\tE\tmsg:boom\n" the marker
        // is at 2, the letter at 1, and the message starts at 7 with length 12 - 2 - 6 = 4, giving
        // "E boom". Each line must contain the marker and end with a line break.
        const std::size_t at = line.find("\tmsg:");
        texts.push_back(line.substr(at - 1, 1) + " " + line.substr(at + 5, line.size() - at - 6));
    }
    return texts;
}

} // namespace

TEST(ServiceLifeCycle, FailuresOfInitAndMainAreReportedOnTheConsoleAndStopAlwaysRuns) {
    // The console step appears in the expected calls just for the failing cases: with no logger
    // running, the framework sets up console output to report the error, then shuts that logger
    // down before onStop. A failing init also skips main but not onStop.
    const struct {
        const char* name;
        std::function<void()> initStep;
        std::function<int()> mainStep;
        int result;
        std::vector<std::string> calls;
        std::vector<std::string> console;
    } cases[] = {
        {"normal end", [] {}, [] { return 7; }, 7, {"init", "main", "stop"}, {}},
        {"standard failure in main",
         [] {},
         []() -> int { throw std::runtime_error("boom"); },
         -1,
         {"init", "main", "console", "stop"},
         {"E <***>\tboom", "I <***>\tLogger shutdown"}},
        {"other failure in main",
         [] {},
         []() -> int { throw 17; },
         -1,
         {"init", "main", "console", "stop"},
         {"E <***>\tUnknown exception", "I <***>\tLogger shutdown"}},
        {"failure in init",
         [] { throw std::runtime_error("no init"); },
         [] { return 0; },
         -1,
         {"init", "console", "stop"},
         {"E <***>\tno init", "I <***>\tLogger shutdown"}},
    };
    for (const auto& c : cases) {
        // The event is global and is set after a run, so without this reset the check below would
        // pass on the previous case's leftover.
        ResetEvent(gStopEvent);
        scriptedService service;
        service.initStep = c.initStep;
        service.mainStep = c.mainStep;
        EXPECT_EQ(service.runService({}), c.result) << c.name;
        EXPECT_EQ(service.calls, c.calls) << c.name;
        EXPECT_EQ(messageTexts(*service.console), c.console) << c.name;
        EXPECT_TRUE(gStopEvent.waitFor(0)) << c.name << ": the stop event is not set";
        EXPECT_EQ(gLogger.get(), nullptr) << c.name;
    }
}

TEST(ServiceLifeCycle, ALoggerRestartWritesStartupAndVersionAndTheShutdownLineComesLast) {
    scriptedService service;
    service.loggerRestart("2.0.0.48", false);
    ASSERT_NE(gLogger.get(), nullptr);
    EXPECT_TRUE(gLogger.get()->isStarted());
    // No wait is needed before the lines are compared, because loggerShutdown comes first and its
    // own line is expected last.
    gLogger->post(Wexo_logger::infoMessage("[MAIN] working"));
    service.loggerShutdown();
    EXPECT_EQ(gLogger.get(), nullptr);
    EXPECT_EQ(messageTexts(*service.file),
              (std::vector<std::string>{"I <***>\tLogger startup", "I <***>\tversion 2.0.0.48", "I [MAIN] working",
                                        "I <***>\tLogger shutdown"}));
    service.loggerShutdown(); // nothing left to shut down
}

TEST(ServiceLifeCycle, AFailedFreshStartDestroysTheNewLoggerAndPassesTheFailureOn) {
    scriptedService service;
    service.loggerRestart("1", false);
    // Holds on to the first logger's record, since the member is about to point to a new one.
    auto earlier = service.file;
    service.file = std::make_shared<outputRecord>();
    service.fileOutputFails = true;
    try {
        service.loggerRestart("2", false);
        ADD_FAILURE() << "the failure did not reach the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "logger could not open file /missing/v.log");
    }
    EXPECT_EQ(gLogger.get(), nullptr);
    // the earlier logger was shut down in order before the new one was tried
    EXPECT_EQ(messageTexts(*earlier).back(), "I <***>\tLogger shutdown");
}

// With true as second argument a failure stays inside loggerRestart and is logged, whereas a fresh
// start throws it to the caller.
TEST(ServiceLifeCycle, AFailedRestartKeepsTheRunningLoggerAndItsOutputs) {
    scriptedService service;
    service.loggerRestart("1", false);
    Wexo_logger::logger* running = gLogger.get();
    service.fileOutputFails = true;
    service.loggerRestart("1", true);
    EXPECT_EQ(gLogger.get(), running);
    EXPECT_TRUE(running->isStarted());
    gLogger->post(Wexo_logger::infoMessage("[MAIN] still logging"));
    // Lines reach the record through the logger's thread, so the test polls. The failure line was
    // posted before this one, which is why it can be checked next without another wait.
    EXPECT_TRUE(waitUntil([&] { return service.file->hasLineWith("[MAIN] still logging"); }));
    EXPECT_TRUE(service.file->hasLineWith(
        "\tE\tmsg:<***>\tLogger update failed: logger could not open file /missing/v.log\n"));

    service.fileOutputFails = false;
    service.loggerRestart("1", true);
    EXPECT_EQ(gLogger.get(), running);
    EXPECT_TRUE(waitUntil([&] { return service.file->hasLineWith("\tI\tmsg:[MAIN] Logger updating log file to use\n"); }));
    service.loggerShutdown();
    // No "console" entry may appear: the failed restart was reported through the file output that
    // was kept.
    EXPECT_EQ(service.calls, (std::vector<std::string>{"file", "file restart", "file restart"}));
}
