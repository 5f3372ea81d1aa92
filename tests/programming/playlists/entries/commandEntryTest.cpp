// Command entries: the command line, the lines of the output, and running the command.

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/text/outside/outsideText.h"
#include "base/util/stopFlag.h"
#include "programming/playlists/entries/commandEntry.h"
#include "programming/playlists/entries/runRemoteApp.h"
#include "programming/playlists/playlistLog.h"
#include "tests/programming/playlists/entries/support/playlistTestSupport.h"
#include "tests/support/channelCapture.h"

using namespace playlistTest;

namespace {

// Gives the text of the std::runtime_error that runRemoteApp throws, so a test can compare the
// whole message. The "(no failure)" result equals none of the expected texts, so an unexpected
// success shows up as a mismatch.
std::string failureOf(const std::string& command) {
    try {
        runRemoteApp(uniString::utf8(command));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

std::vector<std::string> asText(const std::vector<uniString::utf8>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(line.toStdString());
    return out;
}

// a process that is gone or only waits to be reaped
bool notRunning(pid_t pid) {
    // Signal 0 delivers nothing and only checks that the pid can be signalled. ESRCH means the
    // process is gone; another error, such as EPERM, means it exists, so the answer is false.
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces or brackets, so the last ')' is the fixed
    // point and the state letter sits two places after it: in "42 (sh) Z 1" the ')' is at index 6
    // and 'Z' at 8. An empty read gives false, and a polling caller simply asks again.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Gives 0 while the file is still empty, so callers can poll until the shell has written its pid.
// std::stol stops at the newline that echo adds.
pid_t pidIn(const std::string& path) {
    const std::string text = readFile(path);
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

} // namespace

TEST(commandEntry, commandLineAndOutputLines) {
    // The marker must be the first two characters: "#!" alone is enough, while one leading space
    // makes it an ordinary entry.
    EXPECT_TRUE(isCommandEntry(uniString::utf8("#!x")));
    EXPECT_TRUE(isCommandEntry(uniString::utf8("#!")));
    EXPECT_FALSE(isCommandEntry(uniString::utf8("#")));
    EXPECT_FALSE(isCommandEntry(uniString::utf8(" #!x")));
    // The command line is the text after the marker, a space and the number, and arguments already
    // there stay in front: "#!next --all" with 0 becomes "next --all 0".
    EXPECT_EQ(commandLineOf(uniString::utf8("#!/opt/next.sh"), 3).toStdString(), "/opt/next.sh 3");
    EXPECT_EQ(commandLineOf(uniString::utf8("#!next --all"), 0).toStdString(), "next --all 0");

    struct row {
        std::string output;
        std::vector<std::string> lines;
    };
    // Lines are trimmed at both ends and dropped when nothing is left, but inner spaces stay. In
    // the last row "  b c.mp3 \r" becomes "b c.mp3", and the line holding only \x0b\x0c
    // disappears.
    const row rows[] = {
        {"", {}},
        {" \t\r\n\n  \n", {}},
        {"a.mp3", {"a.mp3"}},
        {"a.mp3\nb.mp3\n", {"a.mp3", "b.mp3"}},
        {"\n\na.mp3\r\n  b c.mp3 \r\n\n\x0b\x0c\n d.mp3", {"a.mp3", "b c.mp3", "d.mp3"}},
    };
    for (const row& r : rows)
        EXPECT_EQ(asText(commandOutputLines(uniString::utf8(r.output))), r.lines) << r.output;
}

TEST(runRemoteApp, outputAndStatusChecks) {
    struct row {
        std::string command;
        std::string output;  // when it succeeds
        std::string failure; // when it fails
    };
    // The 300000 bytes are more than a default Linux pipe holds, so that row passes only if output
    // is read while the command runs. The failing rows also show that output printed before a bad
    // exit is not returned, and that 127, the shell's status for a command it cannot find, is
    // reported like any other exit status.
    const row rows[] = {
        {"printf 'a.mp3\\nb.mp3\\nc.mp3\\nd.mp3\\n'", "a.mp3\nb.mp3\nc.mp3\nd.mp3\n", ""},
        {"true", "", ""},
        {"echo to-stderr >&2; echo x", "x\n", ""},
        {"head -c 300000 /dev/zero | tr '\\0' 'a'", std::string(300000, 'a'), ""},
        {"exit 3", "", "runRemoteApp WEXITSTATUS() == 3 [exit 3]"},
        {"echo partial; exit 1", "", "runRemoteApp WEXITSTATUS() == 1 [echo partial; exit 1]"},
        {"kill -KILL $$", "", "runRemoteApp WIFEXITED() indicated a failure [kill -KILL $$]"},
        {"/no/such/program", "", "runRemoteApp WEXITSTATUS() == 127 [/no/such/program]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        // Taken before the call and compared after it, on the returning path and the throwing one,
        // so a pipe end left open by either fails the row.
        const std::size_t before = openDescriptorCount();
        if (r.failure.empty())
            EXPECT_EQ(runRemoteApp(uniString::utf8(r.command)).toStdString(), r.output);
        else
            EXPECT_EQ(failureOf(r.command), r.failure);
        EXPECT_EQ(openDescriptorCount(), before);
    }
}

TEST(runRemoteApp, debugLines) {
    // The option holds until this object is destroyed, so it has to outlive the call below.
    optionScope options(optionList{{"playlistdebug", "1"}});
    channelCapture log(playlistLog());
    EXPECT_EQ(runRemoteApp(uniString::utf8("echo a.mp3")).toStdString(), "a.mp3\n");
    // The trailing newline of the output is logged as \x0A, which keeps the message on one line.
    EXPECT_EQ(log.ofType('D'), (std::vector<std::string>{"[PLAYLISTMGR] Attempting to run [echo a.mp3]",
                                                        "[PLAYLISTMGR] Return string is a.mp3\\x0A"}));
}

TEST(runRemoteApp, theChildInheritsNoDescriptorOfTheProgram) {
    const int file = open("/proc/self/stat", O_RDONLY); // deliberately without close-on-exec
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so the test cannot collide with a service or
    // another run.
    address.sin_port = 0;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    // "[" is the shell's own, so /proc/self is the shell
    const std::string command = "for f in 0 1 2 " + std::to_string(file) + " " + std::to_string(listener) +
                                "; do [ -e /proc/self/fd/$f ] && echo $f; done; true";
    // Only the three standard descriptors may be listed. The closing "true" in the command
    // matters: the last test in the loop is expected to fail, and its status would otherwise
    // become the exit status and make runRemoteApp throw.
    EXPECT_EQ(runRemoteApp(uniString::utf8(command)).toStdString(), "0\n1\n2\n");
    close(listener);
    close(file);
}

TEST(runRemoteApp, theStopFlagEndsAHungCommand) {
    tempFolder folder;
    // the program runs with its process signals blocked; the child must not inherit that
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGTERM, SIGINT, SIGCHLD, SIGPIPE, SIGHUP})
        sigaddset(&blocked, s);
    sigset_t previous;
    // A signal mask survives fork and exec. If the command kept this one, SIGTERM would stay
    // pending and the trap in the first row would never write its file. The previous mask is kept
    // for restoring at the end.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);

    struct row {
        std::string name;
        std::string body; // writes the shell's pid to $1 and a helper's pid to $2
        bool notesTerm;   // writes $1.term when SIGTERM reaches it
    };
    // Each row closes off one shortcut. With output closed, end of file arrives while the shell
    // still runs, so it cannot be taken for the exit. With SIGTERM ignored, the sleep inherits
    // that too, so both processes need a signal that cannot be ignored.
    const row rows[] = {
        {"still printing",
         "trap 'echo > \"$1.term\"; exit 0' TERM; echo $$ > \"$1\"; sleep 60 & echo $! > \"$2\"; echo a.mp3; wait",
         true},
        {"output closed", "exec >&-; echo $$ > \"$1\"; sleep 60 & echo $! > \"$2\"; wait", false},
        {"ignores SIGTERM", "trap '' TERM; echo $$ > \"$1\"; sleep 60 & echo $! > \"$2\"; wait; wait", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string shellPid = folder.file(r.name + ".shell");
        const std::string helperPid = folder.file(r.name + ".helper");
        const std::string script = folder.file(r.name + ".sh");
        writeFile(script, r.body + "\n");
        const std::string command = "sh " + quoted(script) + " " + quoted(shellPid) + " " + quoted(helperPid);
        const std::size_t before = openDescriptorCount();

        // The flag goes up only once both pids are on file, so the stop meets a command that is
        // fully running. This needs its own thread because failureOf blocks until the command
        // ends.
        std::thread stopper([&] {
            waitUntil([&] { return pidIn(shellPid) > 0 && pidIn(helperPid) > 0; });
            setStopRequested(true);
        });
        const std::string failure = failureOf(command);
        // Joined before the flag is cleared; otherwise the thread could set it afterwards and stop
        // the next row's command at once.
        stopper.join();
        setStopRequested(false);

        EXPECT_EQ(failure, "runRemoteApp stopped [" + command + "]");
        EXPECT_EQ(openDescriptorCount(), before);
        // A pid of 0 would make kill address the test's own process group, and notRunning would
        // then never become true.
        ASSERT_GT(pidIn(shellPid), 0);
        // The helper is the shell's child, not the test's, so whichever process adopts it may reap
        // it late. That is why this polls and accepts a zombie as ended.
        EXPECT_TRUE(waitUntil([&] { return notRunning(pidIn(shellPid)) && notRunning(pidIn(helperPid)); }))
            << "a process of the command still runs";
        if (r.notesTerm) {
            EXPECT_TRUE(std::ifstream(shellPid + ".term").good()) << "SIGTERM did not reach the command";
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST(runRemoteApp, aStopRequestedBeforehandRunsNothingToTheEnd) {
    tempFolder folder;
    const std::string marker = folder.file("ran-to-the-end");
    setStopRequested(true);
    const std::string command = "sleep 30; touch " + quoted(marker);
    EXPECT_EQ(failureOf(command), "runRemoteApp stopped [" + command + "]");
    setStopRequested(false);
    // The marker is created only after the sleep has finished, so its absence shows the command
    // was cut short or never started.
    EXPECT_FALSE(std::ifstream(marker).good());
}

TEST(runRemoteApp, aCommandIsBoundedInTimeAndOutput) {
    tempFolder folder;
    // Short bounds keep the test quick. Two of them reappear in the expected warnings: 4000 ms as
    // "4.0 s" and 500 ms as "0.5 s".
    commandBounds bounds;
    bounds.maxRun = std::chrono::milliseconds(4000);
    bounds.quietAfterExit = std::chrono::milliseconds(500);
    bounds.termGrace = std::chrono::milliseconds(1000);
    const std::string pidFile = folder.file("pid");
    const std::string pid = quoted(pidFile);

    // The bound whose warning a row expects; leftBehind is for a shell that has exited while a
    // background process still holds its output open.
    enum class bound { none, time, leftBehind, output };
    struct row {
        std::string name;
        std::string command;  // a process it leaves writes its pid to the pid file
        std::string output;   // what is used; "LINES" stands for 10,000 lines "/music/a.mp3"
        std::string failure;  // or the failure thrown
        bound warned;
    };
    // Hitting a bound is no failure: the complete lines so far are returned and an unfinished one
    // is dropped, so "a.mp3\n/music/fo" gives "a.mp3\n". In the 300 KiB row a line takes 307201
    // bytes with its newline; three make 921603, and a fourth would pass 1048576. The short lines
    // take 13 bytes each, so 10000 of them are only 130000 bytes and the line bound comes first.
    // "exec sleep" keeps the shell's pid, so the pid written from $$ is the sleep's.
    const row rows[] = {
        {"never ends", "echo a.mp3; echo $$ > " + pid + "; exec sleep 100000", "a.mp3\n", "", bound::time},
        {"background child", "echo a.mp3; sleep 100000 & echo $! > " + pid, "a.mp3\n", "", bound::leftBehind},
        {"never ends within a line", "printf 'a.mp3\\n/music/fo'; echo $$ > " + pid + "; exec sleep 100000",
         "a.mp3\n", "", bound::time},
        {"background child within a line", "printf 'a.mp3\\n/music/fo'; sleep 100000 & echo $! > " + pid, "a.mp3\n",
         "", bound::leftBehind},
        {"200 MB of lines", "yes /music/a.mp3 | head -c 200000000", "LINES", "", bound::output},
        {"one 200 MB line", "head -c 200000000 /dev/zero | tr '\\0' a", "", "", bound::output},
        {"lines of 300 KiB, the fourth cut by the byte bound",
         "for i in 1 2 3 4; do head -c 307200 /dev/zero | tr '\\0' b; echo; done",
         std::string(307200, 'b') + "\n" + std::string(307200, 'b') + "\n" + std::string(307200, 'b') + "\n", "",
         bound::output},
        {"exits 3 after good lines", "echo a.mp3; echo b.mp3; exit 3", "",
         "runRemoteApp WEXITSTATUS() == 3 [echo a.mp3; echo b.mp3; exit 3]", bound::none},
        {"killed by a signal", "echo a.mp3; kill -KILL $$", "",
         "runRemoteApp WIFEXITED() indicated a failure [echo a.mp3; kill -KILL $$]", bound::none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ::unlink(pidFile.c_str());
        channelCapture log(playlistLog());
        const std::size_t before = openDescriptorCount();
        const auto started = std::chrono::steady_clock::now();
        std::string output;
        std::string failure;
        try {
            output = runRemoteApp(uniString::utf8(r.command), bounds).toStdString();
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(failure, r.failure);
        if (r.output == "LINES") {
            std::string expected;
            for (int i = 0; i < 10000; ++i)
                expected += "/music/a.mp3\n";
            // EXPECT_TRUE on the comparison reports just a size, where EXPECT_EQ would print the
            // whole of a very long text on a mismatch.
            EXPECT_TRUE(output == expected) << output.size() << " bytes kept";
        } else {
            EXPECT_TRUE(output == r.output) << output.size() << " bytes kept";
        }
        EXPECT_EQ(openDescriptorCount(), before);
        // generous: the run bound and the grace, with room for a loaded machine
        EXPECT_LT(took, std::chrono::seconds(20));

        const std::vector<std::string> warnings = log.ofType('W');
        const std::string name = "[PLAYLISTMGR] Command [" + logEscape(r.command) + "] ";
        // A null result means that no warning at all may be logged.
        const char* expectedWarning = r.warned == bound::time         ? "ran longer than 4.0 s"
                                      : r.warned == bound::leftBehind ? "printed no line for 0.5 s"
                                      : r.warned == bound::output     ? "printed more than 1048576 bytes or 10000 lines"
                                                                      : nullptr;
        if (expectedWarning) {
            ASSERT_EQ(warnings.size(), 1u);
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(warnings[0].rfind(name, 0), 0u) << warnings[0];
            EXPECT_NE(warnings[0].find(expectedWarning), std::string::npos) << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty());
        }
        const std::vector<std::string> infos = log.ofType('I');
        ASSERT_FALSE(infos.empty());
        EXPECT_EQ(infos[0], "[PLAYLISTMGR] Running command [" + logEscape(r.command) + "]");
        // A command that ran into the time bound also gets a second info line with its duration.
        if (r.warned == bound::time) {
            ASSERT_EQ(infos.size(), 2u);
            EXPECT_EQ(infos[1].rfind(name + "took ", 0), 0u) << infos[1];
        }
        if (r.warned == bound::none) {
            EXPECT_EQ(infos.size(), 1u) << "a quick command gets no line on how long it took";
        }
        // Rows that write no pid leave 0 here and skip the check. The file is removed at the start
        // of each row, so a pid from an earlier row cannot be picked up.
        const pid_t left = pidIn(pidFile);
        if (left > 0) {
            EXPECT_TRUE(waitUntil([&] { return notRunning(left); })) << "a process of the command still runs";
        }
    }
}
