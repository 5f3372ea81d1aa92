/*
 * Runs the probe program as a real child process and checks signal handling, restart in place,
 * descriptor setup and exit codes from outside. The probe appends lines to an events file in a
 * temporary folder, and the tests poll that file to learn how far it has come before they send the
 * next signal. A test must first see the ready line, since a signal sent earlier could arrive
 * before the handlers are in place. Exit status and the remaining files are read after the process
 * has ended.
 */
#include <signal.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"
#include "tests/base/service/childProcess.h"

using testSupport::readFile;
using testSupport::tempFolder;
using testSupport::waitUntil;
using testSupport::writeFile;

namespace {

// The probe may be writing while the file is read, so text after the last line break is left out:
// "a\nb" gives just "a". The next poll picks up the rest.
std::vector<std::string> completeLines(const std::string& path) {
    const std::string text = readFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool hasLine(const std::string& path, const std::string& line) {
    for (const auto& l : completeLines(path))
        if (l == line) return true;
    return false;
}

// Member order matters. The events path is built from folder, and destruction runs backwards, so
// the process is killed and reaped before its folder goes away.
struct probeRun {
    tempFolder folder;
    std::string events = folder.file("events");
    std::unique_ptr<childProcess> process;

    explicit probeRun(const std::string& mode = "", bool closeStandard = false) {
        std::vector<std::string> command{SERVICE_PROBE, folder.path()};
        if (!mode.empty()) command.push_back(mode);
        process = std::make_unique<childProcess>(command, folder.file("stdout"), folder.file("stderr"), closeStandard);
    }
    bool waitForLine(const std::string& line) {
        return waitUntil([&] { return hasLine(events, line); });
    }
    bool waitForLineCount(std::size_t count) {
        return waitUntil([&] { return completeLines(events).size() >= count; });
    }
};

} // namespace

TEST(ServiceProcess, EverySignalReachesItsEventAndTheIgnoredOnesChangeNothing) {
    const struct {
        int number;
        const char* line; // null: ignored
    } steps[] = {
        {SIGUSR1, "reload 1"}, {SIGUSR2, "shuffle 1"}, {SIGPIPE, nullptr},   {SIGWINCH, "nextsong 1"},
        {SIGCHLD, nullptr},    {SIGHUP, "rotate 1"},   {SIGUSR1, "reload 1"},
    };
    probeRun probe;
    ASSERT_TRUE(probe.waitForLineCount(1));
    // The list starts from the actual ready line, because the descriptor number in it can differ
    // between runs.
    std::vector<std::string> expected = completeLines(probe.events);
    for (const auto& step : steps) {
        probe.process->signal(step.number);
        // There is nothing to wait for after an ignored signal. If it did cause a line, the counts
        // and the final comparison would be off.
        if (step.line == nullptr) continue;
        expected.push_back(step.line);
        // Waiting for each line before the next signal fixes the order. Events pending together
        // would be reported in the order of the probe's event array, not in the order sent. The
        // second SIGUSR1 shows that an event works again after it was consumed.
        ASSERT_TRUE(probe.waitForLineCount(expected.size())) << "no line for signal " << step.number;
    }
    probe.process->signal(SIGTERM);
    EXPECT_EQ(probe.process->waitForExit(), 0);
    expected.push_back("stop 1");
    EXPECT_EQ(completeLines(probe.events), expected);
    // the rotate event rotated the probe's log; its start, on an empty file, did not
    EXPECT_TRUE(std::ifstream(probe.folder.file("probe_1.log")).good());
    EXPECT_FALSE(std::ifstream(probe.folder.file("probe_2.log")).good());
}

TEST(ServiceProcess, EachStopSignalEndsTheServiceWithStatusZero) {
    // A stop signal ends the process, so each one needs a new probe and folder.
    for (int number : {SIGINT, SIGQUIT, SIGTERM}) {
        probeRun probe;
        ASSERT_TRUE(probe.waitForLineCount(1));
        probe.process->signal(number);
        EXPECT_EQ(probe.process->waitForExit(), 0) << "signal " << number;
        EXPECT_TRUE(hasLine(probe.events, "stop 1")) << "signal " << number;
        // the framework's own lines reached the log
        const std::string log = readFile(probe.folder.file("probe.log"));
        EXPECT_NE(log.find("\tI\tmsg:<***>\tLogger shutdown\n"), std::string::npos) << log;
    }
}

// Stop signals that arrive while the service restarts in place are dropped with that life; the
// next life must still end on SIGTERM.
TEST(ServiceProcess, ABurstOfSignalsDuringARestartLeavesItStoppable) {
    probeRun probe("restart");
    ASSERT_TRUE(probe.waitForLineCount(1));
    probe.process->signal(SIGUSR1);
    // From this line on, the probe's first life watches just the stop event, so the burst falls
    // into the restart window.
    ASSERT_TRUE(probe.waitForLine("restarting"));
    for (int round = 0; round < 5; ++round)
        for (int number : {SIGHUP, SIGWINCH, SIGUSR2, SIGPIPE, SIGCHLD}) probe.process->signal(number);
    probe.process->signal(SIGINT);
    // Proves that SIGINT arrived during the first life. The go file is written afterwards, so the
    // second life cannot begin before that.
    ASSERT_TRUE(probe.waitForLine("stop seen"));
    writeFile(probe.folder.file("go"), "");

    ASSERT_TRUE(waitUntil([&] {
        // A prefix match, as the descriptor number after "ready 2" is not known.
        for (const auto& l : completeLines(probe.events))
            if (l.rfind("ready 2", 0) == 0) return true;
        return false;
    }));
    probe.process->signal(SIGTERM);
    EXPECT_EQ(probe.process->waitForExit(), 0) << "the second life did not stop";
    EXPECT_TRUE(hasLine(probe.events, "stop 2"));
    // The first life left through the restart path, which writes no stop line.
    EXPECT_FALSE(hasLine(probe.events, "stop 1"));
}

TEST(ServiceProcess, ClosedStandardDescriptorsAreReopenedBeforeAnythingElseOpens) {
    probeRun probe("", true);
    ASSERT_TRUE(probe.waitForLineCount(1));
    const std::string ready = completeLines(probe.events).at(0);
    std::smatch found;
    ASSERT_TRUE(std::regex_match(ready, found, std::regex("ready 1 fd ([0-9]+)"))) << ready;
    // open returns the lowest free descriptor. Had 0, 1 and 2 stayed closed, the probe's own open
    // could have been given one of them.
    EXPECT_GT(std::stoi(found[1]), 2) << ready;
    probe.process->signal(SIGTERM);
    EXPECT_EQ(probe.process->waitForExit(), 0);
}

TEST(ServiceProcess, AFailureThatIsNoStandardExceptionGivesOneConsoleLineAndStatus255) {
    probeRun probe("throw");
    // The framework's result of -1 becomes 255, as an exit status keeps the low eight bits.
    EXPECT_EQ(probe.process->waitForExit(), 255);
    const std::string err = readFile(probe.folder.file("stderr"));
    // regex_match must cover the whole file, so a second line on standard error fails the test.
    // The information line about the shutdown goes to standard output instead.
    EXPECT_TRUE(std::regex_match(err, std::regex("[0-9-]{10} [0-9:]{8}\tE\tmsg:<\\*\\*\\*>\tUnknown exception\n"))) << err;
    const std::string out = readFile(probe.folder.file("stdout"));
    EXPECT_TRUE(std::regex_match(out, std::regex("[0-9-]{10} [0-9:]{8}\tI\tmsg:<\\*\\*\\*>\tLogger shutdown\n"))) << out;
}

// Only the exact lower-case verb is taken off the list: "Run" stays and becomes the probe's folder,
// which does not exist, so its log cannot be opened.
TEST(ServiceProcess, OnlyTheExactVerbIsTakenOffTheArgumentList) {
    tempFolder folder;
    {
        childProcess process({SERVICE_PROBE, "run", folder.path()}, folder.file("out"), folder.file("err"));
        // A line in this folder's events file already proves that "run" was removed, since
        // otherwise it would have been taken as the folder.
        ASSERT_TRUE(waitUntil([&] { return !completeLines(folder.file("events")).empty(); }));
        process.signal(SIGTERM);
        EXPECT_EQ(process.waitForExit(), 0);
    }
    childProcess process({SERVICE_PROBE, "Run"}, folder.file("out"), folder.file("err"));
    EXPECT_EQ(process.waitForExit(), 255);
    const std::string err = readFile(folder.file("err"));
    EXPECT_NE(err.find("\tE\tmsg:<***>\tlogger could not open file Run/probe.log\n"), std::string::npos) << err;
}
