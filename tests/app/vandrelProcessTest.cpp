#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/base/logging/tempFolder.h"
#include "tests/base/service/childProcess.h"

namespace {

std::string binary() {
    const char* path = std::getenv("VANDREL_BIN");
    return path != nullptr ? path : "";
}

// every run gets a configuration of its own, so nothing is written outside the test's folder
std::string writeConfig(tempFolder& folder, const std::string& logfile) {
    const std::string path = folder.file("station.conf");
    writeWholeFile(path, "log=1\nscreenlog=0\nlogfile=" + logfile + "\n");
    return path;
}

bool contains(const std::string& path, const std::string& part) {
    return readWholeFile(path).find(part) != std::string::npos;
}

const std::regex logLine("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t[EWID]\tmsg:.*");

} // namespace

TEST(VandrelProcess, RefusesTheInstallVerbs) {
    const struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"install"}, "install not supported on this platform\n"},
        {{"install", "station.conf"}, "install not supported on this platform\n"},
        {{"uninstall"}, "uninstall not supported on this platform\n"},
    };
    for (const auto& c : cases) {
        tempFolder folder;
        std::vector<std::string> command{binary()};
        command.insert(command.end(), c.words.begin(), c.words.end());
        childProcess process(command, folder.file("out"), folder.file("err"));
        EXPECT_EQ(process.waitForExit(), 255) << c.words[0];
        EXPECT_EQ(readWholeFile(folder.file("err")), c.error);
        EXPECT_EQ(readWholeFile(folder.file("out")), "");
    }
}

TEST(VandrelProcess, RunsInTheForegroundRotatesOnSighupAndStopsOnSigterm) {
    for (const char* verb : {"run", ""}) {
        tempFolder folder;
        const std::string log = folder.file("vandrel.log");
        std::vector<std::string> command{binary()};
        if (*verb != '\0') command.push_back(verb);
        command.push_back(writeConfig(folder, log));
        childProcess process(command, folder.file("out"), folder.file("err"));
        ASSERT_TRUE(waitUntil([&] { return contains(log, "\tI\tmsg:<***>\tversion 2.0.0.48\n"); })) << verb;

        process.signal(SIGHUP);
        ASSERT_TRUE(waitUntil([&] { return contains(folder.file("vandrel_1.log"), "<***>\tLogger startup"); }))
            << "no rotation";
        process.signal(SIGTERM);
        EXPECT_EQ(process.waitForExit(), 0) << verb;
        EXPECT_TRUE(std::regex_match(readWholeFile(log), std::regex("[0-9-]{10} [0-9:]{8}\tI\tmsg:<\\*\\*\\*>\tLogger "
                                                                    "shutdown\n")))
            << readWholeFile(log);
        EXPECT_EQ(readWholeFile(folder.file("out")), "") << "screenlog=0 still wrote to the console";
    }
}

TEST(VandrelProcess, GoesDaemonAndStopsOnSigterm) {
    // the daemon's parent exits at once; this process adopts the daemon so that it can reap it
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tempFolder folder;
    const std::string log = folder.file("daemon.log");
    childProcess parent({binary(), "daemon", writeConfig(folder, log)}, folder.file("out"), folder.file("err"));
    EXPECT_EQ(parent.waitForExit(), 0);

    std::smatch found;
    const std::string out = readWholeFile(folder.file("out"));
    ASSERT_TRUE(std::regex_match(out, found, std::regex("vandrel going daemon with PID \\[([0-9]+)\\]\n"))) << out;
    const pid_t daemon = static_cast<pid_t>(std::stol(found[1]));
    bool stopped = false;
    struct reaper {
        pid_t pid;
        bool* stopped;
        ~reaper() {
            if (!*stopped) childProcess::waitForPid(pid, std::chrono::seconds(0));
        }
    } cleanup{daemon, &stopped};

    ASSERT_TRUE(waitUntil([&] { return contains(log, "<***>\tversion 2.0.0.48"); }));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(daemon) + "/cwd"), "/");
    EXPECT_TRUE(contains("/proc/" + std::to_string(daemon) + "/status", "Umask:\t0022"));
    kill(daemon, SIGTERM);
    EXPECT_EQ(childProcess::waitForPid(daemon, std::chrono::seconds(30)), 0);
    stopped = true;
    EXPECT_TRUE(contains(log, "<***>\tLogger shutdown"));
}

TEST(VandrelProcess, StartFailuresBeforeAnyLoggerReachStandardError) {
    tempFolder folder;
    const std::string missing = folder.file("missing/vandrel.log");
    const struct {
        const char* name;
        std::vector<std::string> extra;
        std::string logfile;
        std::string text;
    } cases[] = {
        {"log folder missing", {}, missing, "<***>\tException in main: logger could not open file " + missing},
        {"extra words", {"b.conf", "c"}, folder.file("ok.log"), "<***>\tException in main: Bad cmd line parameters b.conf c "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{binary(), writeConfig(folder, c.logfile)};
        command.insert(command.end(), c.extra.begin(), c.extra.end());
        childProcess process(command, folder.file("out"), folder.file("err"));
        EXPECT_EQ(process.waitForExit(), 255) << c.name;
        const std::string err = readWholeFile(folder.file("err"));
        EXPECT_NE(err.find("\tE\tmsg:" + c.text + "\n"), std::string::npos) << c.name << ": " << err;
        EXPECT_TRUE(std::regex_search(err, logLine)) << err;
    }
}
