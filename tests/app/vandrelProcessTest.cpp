#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/versionInfo.h"
#include "tests/app/testStation.h"
#include "tests/base/service/childProcess.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"

using testSupport::readFile;
using testSupport::tempFolder;
using testSupport::waitUntil;

namespace {

std::string binary() {
    const char* path = std::getenv("VANDREL_BIN");
    return path != nullptr ? path : "";
}

// every run gets a configuration of its own, so nothing is written outside the test's folder
std::string writeConfig(tempFolder& folder, const std::string& logfile, const std::string& extra = "") {
    return writeStation(folder, "station.conf", logfile, extra);
}

bool contains(const std::string& path, const std::string& part) {
    return readFile(path).find(part) != std::string::npos;
}

// the daemon a parent announced; reaped at the end of the test when a check ended it early
struct daemonChild {
    pid_t pid = 0;
    bool stopped = false;
    bool takeFrom(const std::string& parentOutput) {
        std::smatch found;
        if (!std::regex_match(parentOutput, found, std::regex("vandrel going daemon with PID \\[([0-9]+)\\]\n"))) {
            ADD_FAILURE() << parentOutput;
            return false;
        }
        pid = static_cast<pid_t>(std::stol(found[1]));
        return true;
    }
    ~daemonChild() {
        if (pid > 0 && !stopped) childProcess::waitForPid(pid, std::chrono::seconds(0));
    }
};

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
        EXPECT_EQ(readFile(folder.file("err")), c.error);
        EXPECT_EQ(readFile(folder.file("out")), "");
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

        // shuffle is on by default; each signal waits for the line of the one before, since a
        // second signal before the first is handled would be taken as one
        for (const char* state : {"off", "on"}) {
            process.signal(SIGUSR2);
            ASSERT_TRUE(waitUntil([&] {
                return contains(log, std::string("\tI\tmsg:[MAIN] SIGUSR2; Toggle Shuffle ") + state + "\n");
            })) << state;
        }

        process.signal(SIGHUP);
        ASSERT_TRUE(waitUntil([&] { return contains(folder.file("vandrel_1.log"), "<***>\tLogger startup"); }))
            << "no rotation";
        EXPECT_TRUE(contains(folder.file("vandrel_1.log"), "\tI\tmsg:[MAIN] SIGHUP; Rotating Log File\n"));
        process.signal(SIGTERM);
        EXPECT_EQ(process.waitForExit(), 0) << verb;
        // the fresh file takes what came after the rotation, up to the logger's last line
        const std::string fresh = readFile(log);
        EXPECT_EQ(fresh.find("Logger startup"), std::string::npos) << fresh;
        EXPECT_NE(fresh.find("\tI\tmsg:[MAIN] Exiting loop\n"), std::string::npos) << fresh;
        EXPECT_TRUE(std::regex_search(fresh, std::regex("\tI\tmsg:<\\*\\*\\*>\tLogger shutdown\n$"))) << fresh;
        EXPECT_EQ(readFile(folder.file("out")), "") << "screenlog=0 still wrote to the console";
    }
}

TEST(VandrelProcess, GoesDaemonAndStopsOnSigterm) {
    // the daemon's parent exits at once; this process adopts the daemon so that it can reap it
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tempFolder folder;
    const std::string log = folder.file("daemon.log");
    childProcess parent({binary(), "daemon", writeConfig(folder, log)}, folder.file("out"), folder.file("err"));
    EXPECT_EQ(parent.waitForExit(), 0);

    daemonChild child;
    ASSERT_TRUE(child.takeFrom(readFile(folder.file("out"))));
    const pid_t daemon = child.pid;

    ASSERT_TRUE(waitUntil([&] { return contains(log, "<***>\tversion 2.0.0.48"); }));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(daemon) + "/cwd"), "/");
    EXPECT_TRUE(contains("/proc/" + std::to_string(daemon) + "/status", "Umask:\t0022"));
    kill(daemon, SIGTERM);
    EXPECT_EQ(childProcess::waitForPid(daemon, std::chrono::seconds(30)), 0);
    child.stopped = true;
    EXPECT_TRUE(contains(log, "<***>\tLogger shutdown"));
}

// The daemon's child runs from "/": the launcher makes a relative path absolute before it detaches, and
// refuses in the foreground a path it could not use.
TEST(VandrelProcess, TheDaemonTakesARelativePathAndRefusesAnUnusableOneInTheForeground) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tempFolder folder;
    const std::string log = folder.file("daemon.log");
    writeConfig(folder, log);
    std::filesystem::create_directory(folder.file("folder.conf"));
    const struct {
        const char* what;
        std::string name;
        std::string error;
    } refusals[] = {
        {"missing", "missing.conf", "vandrel daemon: cannot open " + folder.file("missing.conf") +
                                        ": No such file or directory\n"},
        {"a folder", "folder.conf", "vandrel daemon: " + folder.file("folder.conf") + " is not a regular file\n"},
        {"none given", "", "vandrel daemon: no configuration file given (the daemon cannot ask for one)\n"},
    };
    for (const auto& r : refusals) {
        childProcess parent({"/bin/sh", "-c", "cd '" + folder.path() + "' && exec '" + binary() + "' daemon " + r.name},
                            folder.file("out"), folder.file("err"));
        EXPECT_EQ(parent.waitForExit(), 255) << r.what;
        EXPECT_EQ(readFile(folder.file("err")), r.error) << r.what;
        EXPECT_EQ(readFile(folder.file("out")), "") << r.what;
    }

    childProcess parent({"/bin/sh", "-c", "cd '" + folder.path() + "' && exec '" + binary() + "' daemon station.conf"},
                        folder.file("out"), folder.file("err"));
    EXPECT_EQ(parent.waitForExit(), 0);
    daemonChild child;
    ASSERT_TRUE(child.takeFrom(readFile(folder.file("out"))));
    const pid_t daemon = child.pid;
    ASSERT_TRUE(waitUntil([&] { return contains(log, "[MAIN] Loaded config from " + folder.file("station.conf")); }))
        << readFile(log);
    kill(daemon, SIGTERM);
    EXPECT_EQ(childProcess::waitForPid(daemon, std::chrono::seconds(30)), 0);
    child.stopped = true;
}

// Relative paths in the file are taken from the working folder; the messages name the file that was tried.
TEST(VandrelProcess, AMissingPlaylistOrCalendarIsNamedByItsAbsolutePath) {
    tempFolder folder;
    const std::string log = folder.file("vandrel.log");
    writeConfig(folder, log, "playlistfile=lists/none.m3u\ncalendarfile=none.xml\ncalendarrewrite=0\n");
    childProcess process({"/bin/sh", "-c", "cd '" + folder.path() + "' && exec '" + binary() + "' station.conf"},
                         folder.file("out"), folder.file("err"));
    ASSERT_TRUE(waitUntil([&] { return contains(log, "[MAIN] Playlist decoder thread starting\n"); }));
    process.signal(SIGTERM);
    ASSERT_EQ(process.waitForExit(), 0);
    const std::string text = readFile(log);
    EXPECT_TRUE(contains(log, "no playlist file found " + folder.file("lists/none.m3u"))) << text;
    EXPECT_TRUE(contains(log, "[CALENDARMGR] Could not load calendar file (" + folder.file("none.xml") + ")")) << text;
}

// An argument that begins with "-" is an option, never a file name: nothing is loaded, logged or offered.
TEST(VandrelProcess, AnswersItsOptionsWithoutTouchingALog) {
    tempFolder folder;
    const std::string log = folder.file("vandrel.log");
    writeConfig(folder, log);
    const struct {
        std::string words;
        int status;
        std::string out;  // a regular expression
        std::string err;
    } cases[] = {
        {"--help", 0, "Usage: vandrel \\[run\\|daemon\\] \\[station.conf\\]\n(.|\n)*SIGUSR1 +reload the playlist\n(.|\n)*", ""},
        {"-h", 0, "Usage: vandrel (.|\n)*SIGHUP +rotate the log\n(.|\n)*", ""},
        {"daemon --help", 0, "Usage: vandrel (.|\n)*", ""},
        {"--version", 0, "vandrel 2\\.0\\.0\\.48 \\(built " + buildDate() + "\\)\n", ""},
        {"--verbose", 255, "", "Bad cmd line parameters --verbose\n"},
        {"station.conf -x", 255, "", "Bad cmd line parameters -x\n"},
        {"daemon -", 255, "", "Bad cmd line parameters -\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        childProcess process({"/bin/sh", "-c", "cd '" + folder.path() + "' && exec '" + binary() + "' " + c.words},
                             folder.file("out"), folder.file("err"));
        EXPECT_EQ(process.waitForExit(), c.status);
        const std::string out = readFile(folder.file("out"));
        EXPECT_TRUE(std::regex_match(out, std::regex(c.out))) << out;
        EXPECT_EQ(readFile(folder.file("err")), c.err);
        EXPECT_FALSE(std::filesystem::exists(log));
    }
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
        const std::string err = readFile(folder.file("err"));
        EXPECT_NE(err.find("\tE\tmsg:" + c.text + "\n"), std::string::npos) << c.name << ": " << err;
        EXPECT_TRUE(std::regex_search(err, logLine)) << err;
    }
}

namespace {

// the texts of the log lines, in order
std::vector<std::string> messagesOf(const std::string& log) {
    std::vector<std::string> texts;
    std::size_t start = 0;
    for (std::size_t end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start)) {
        const std::string line = log.substr(start, end - start);
        const std::size_t at = line.find("\tmsg:");
        if (at != std::string::npos) texts.push_back(line.substr(at + 5));
    }
    return texts;
}

} // namespace

TEST(VandrelProcess, LogsTheBannerAndItsProcessIdThenStartsUpInOrder) {
    tempFolder folder;
    const std::string log = folder.file("vandrel.log");
    // the reader's complaints wait for the logger and come first
    const std::string conf = writeConfig(folder, log, "this is no statement\nnosuchoption=1\nconfigrewrite=1\n");
    const std::string lines = readFile(conf);
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 9);
    childProcess process({binary(), conf}, folder.file("out"), folder.file("err"));
    ASSERT_TRUE(waitUntil([&] { return contains(log, "[MAIN] Playlist decoder thread starting\n"); }));
    process.signal(SIGTERM);
    ASSERT_EQ(process.waitForExit(), 0);

    const std::vector<std::string> texts = messagesOf(readFile(log));
    const std::string stars(63, '*');
    const std::vector<std::string> banner = {
        "<***>\tLogger startup",
        "<***>\tversion 2.0.0.48",
        "[CONFIG] Invalid statement on line 7",
        "[CONFIG] Invalid item on line 8: nosuchoption in " + conf,
        stars,
        "** Pellmoor broadcast source for internet radio",
        "** Plays playlists, live DJs, sound capture and relays to streaming servers.",
        "** Use \"vandrel filename.conf\" to specify a config file.",
        stars,
        // the day this build was made, in the compiler's form
        "[PELLMOOR] KELD/posix(linux x64) v2.0.0.48 (" + buildDate() + ") starting up...",
        "[MAIN] PID: " + std::to_string(process.pid()),
        "[MAIN] Loaded config from " + conf,
        "[MAIN] TimeMultiplier = 1, TimeShift = 0",
    };
    ASSERT_GE(texts.size(), banner.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + banner.size()), banner);

    // what follows once the endpoints run may interleave with their own lines, but keeps its order
    // (the calendar and the playlists report what they loaded in between)
    const std::vector<std::string> later = {"[MAIN] Streaming thread starting", "[MAIN] Playlist decoder thread starting",
                                            "[MAIN] Exiting loop", "<***>\tLogger shutdown"};
    auto from = texts.begin() + banner.size();
    for (const auto& text : later) {
        from = std::find(from, texts.end(), text);
        ASSERT_NE(from, texts.end()) << "missing or out of order: " << text;
    }
    EXPECT_EQ(texts.back(), "<***>\tLogger shutdown");
    EXPECT_TRUE(contains(log, "\tW\tmsg:[CONFIG] Invalid statement on line 7\n"));
    EXPECT_TRUE(contains(log, "\tW\tmsg:[CONFIG] Invalid item on line 8: nosuchoption in " + conf + "\n"));
    EXPECT_TRUE(std::regex_match(buildDate(), std::regex("[A-Z][a-z]{2} [ 123][0-9] 20[0-9]{2}"))) << buildDate();
    EXPECT_NE(buildDate(), "Jul  7 2011");
    // a normal stop writes the configuration back, every option included
    EXPECT_TRUE(contains(conf, "\nadminuser=admin\n")) << readFile(conf);
}

// The version-1 DJ side uses djport and djport + 1; a framed DJ port on either is refused before
// anything starts, and nothing is written back.
TEST(VandrelProcess, RefusesAFramedDjPortOnTheVersionOnePorts) {
    const struct {
        int djport;
        int djport2;
        const char* below;
        const char* above;
    } cases[] = {{8000, 8000, "7999", "8002"}, {8000, 8001, "7999", "8002"}, {0, 1, "-1", "2"}};
    for (const auto& c : cases) {
        tempFolder folder;
        const std::string log = folder.file("vandrel.log");
        const std::string conf = writeConfig(folder, log,
                                             "configrewrite=1\ndjport=" + std::to_string(c.djport) +
                                                 "\ndjport2=" + std::to_string(c.djport2) + "\n");
        const std::string before = readFile(conf);
        childProcess process({binary(), conf}, folder.file("out"), folder.file("err"));
        EXPECT_EQ(process.waitForExit(), 254) << c.djport2;
        const std::string text = std::string("\tE\tmsg:[MAIN] You need to change `djport2' to be at least `djport-1' or "
                                             "`djport+2' e.g. djport2=") +
                                 c.below + " or djport2=" + c.above +
                                 " as its currently set to overlap `djport' which is not allowed.\n";
        const std::string written = readFile(log);
        EXPECT_NE(written.find(text), std::string::npos) << written;
        EXPECT_EQ(written.find("[MAIN] Streaming thread starting"), std::string::npos);
        EXPECT_EQ(written.find("[MAIN] Exiting loop"), std::string::npos);
        EXPECT_EQ(readFile(conf), before);
    }
}

// Without a readable file the configuration keeps its built-in log file in /tmp. The process gets
// a private /tmp (a folder of the test mounted over it), so nothing outside the test's folder is
// touched; where the system allows no private mount, the test is skipped.
TEST(VandrelProcess, EndsWhenNoConfigurationIsNamedOrFound) {
    tempFolder folder;
    {
        const std::string probeTmp = folder.file("probe");
        std::filesystem::create_directories(probeTmp);
        childProcess probe({"/usr/bin/unshare", "-rm", "sh", "-c", "mount --bind \"$0\" /tmp", probeTmp},
                           folder.file("probe.out"), folder.file("probe.err"));
        if (probe.waitForExit() != 0) GTEST_SKIP() << "no private mount: " << readFile(folder.file("probe.err"));
    }
    const struct {
        const char* name;
        const char* words;
        const char* text;
    } cases[] = {
        {"none", "", "[MAIN] No config file passed"},
        {"missing", "missing.conf", "[MAIN] Passed config file does not exist (check the file path exists)"},
        // what is there, but cannot be read as a configuration, is named as what it is
        {"folder", "adir", "[MAIN] Passed config file adir is not a regular file"},
        {"large", "big", "[MAIN] Passed config file big is larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        const std::string privateTmp = folder.file(std::string(c.name) + "-tmp");
        const std::string work = folder.file(std::string(c.name) + "-work");
        std::filesystem::create_directories(privateTmp);
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(work + "/adir");
        // sparse: larger than the limit, costing no disk
        testSupport::writeFile(work + "/big", "");
        std::filesystem::resize_file(work + "/big", 16 * 1024 * 1024 + 1);
        // standard input closed, the working directory without any *.conf file (entered before
        // /tmp, which holds it, is covered); the binary is copied into the private /tmp first, since
        // the build folder itself may lie under /tmp
        childProcess process({"/usr/bin/unshare", "-rm", "sh", "-c",
                              "cp \"$2\" \"$0/vandrel\" && cd \"$1\" && mount --bind \"$0\" /tmp && "
                              "exec /tmp/vandrel $3 <&-",
                              privateTmp, work, binary(), c.words},
                             folder.file("out"), folder.file("err"));
        EXPECT_EQ(process.waitForExit(), 254) << c.name;
        const std::string line = std::string("\tE\tmsg:") + c.text + "\n";
        const std::string err = readFile(folder.file("err"));
        EXPECT_NE(err.find(line), std::string::npos) << c.name << ": " << err;
        const std::string log = readFile(privateTmp + "/vandrel.log");
        EXPECT_NE(log.find(line), std::string::npos) << c.name << ": " << log;
        EXPECT_EQ(log.find("[MAIN] Streaming thread starting"), std::string::npos) << log;
    }
}
