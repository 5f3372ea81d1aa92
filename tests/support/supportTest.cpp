/*
 * Exercises the capture, file, shell, port and waiting helpers with real threads, sockets,
 * processes and folders. Several tests put a helper in an inner block, so that the lines after the
 * block can check what its destructor left behind.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/logChannel.h"
#include "base/logging/logger.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/freePort.h"
#include "tests/support/logCapture.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"

namespace {

using namespace testSupport;

TEST(logCaptureTest, handsOverEveryLinePostedBeforeEachRead)
{
    {
        logCapture log;
        EXPECT_TRUE(log.lines().empty());
        gLogger->post(Wexo_logger::errorMessage("e"));
        gLogger->post(Wexo_logger::warningMessage("w"));
        gLogger->post(Wexo_logger::infoMessage("i"));
        gLogger->post(Wexo_logger::debugMessage("d"));
        // No sleep is needed: lines() waits until the logger thread has handed over the four
        // posts. The comparison ignores the times.
        EXPECT_EQ(log.lines(), (std::vector<logLine>{{'E', "e"}, {'W', "w"}, {'I', "i"}, {'D', "d"}}));
        EXPECT_EQ(log.problems(), (std::vector<logLine>{{'E', "e"}, {'W', "w"}}));

        // read, act, read again: the logger keeps running between reads
        log.clear();
        std::vector<std::thread> posters;
        // Four threads with 250 lines each give the 1000 expected below; the count per thread
        // shows that none was lost or doubled, while the order between threads stays open.
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([t] {
                for (int n = 0; n < 250; ++n)
                    gLogger->post(Wexo_logger::infoMessage(uniString::utf8("[T" + std::to_string(t) + "] line")));
            });
        // A read covers only what was posted before it, so the posters must have finished first.
        for (auto& p : posters)
            p.join();
        EXPECT_EQ(log.lines().size(), 1000u);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(log.count('I', "[T" + std::to_string(t) + "] line"), 250) << t;
        EXPECT_EQ(log.countPrefix("[T2]"), 250);
        EXPECT_EQ(log.ofType('E'), std::vector<std::string>{});
    }
    EXPECT_TRUE(gLogger == nullptr) << "the capture must leave gLogger empty";
}

TEST(channelCaptureTest, takesTheChannelsLinesInOrderAndGivesThemBackToTheLogger)
{
    logChannel first;
    logChannel second;
    // Stands in as the process logger, so a line that slipped past the channel hooks would show up
    // here.
    logCapture logger;
    {
        // Declared after the channels, because its destructor still calls setHook on them.
        channelCapture log{&first, &second};
        first.error("e");
        second.warning("w");
        first.info("i");
        second.debug("d");
        EXPECT_EQ(log.lines(), (std::vector<logLine>{{'E', "e"}, {'W', "w"}, {'I', "i"}, {'D', "d"}}));
        EXPECT_EQ(log.problems(), (std::vector<logLine>{{'E', "e"}, {'W', "w"}}));
        EXPECT_EQ(log.count('I', "i"), 1);

        // The line may arrive before or during the wait; waitFor has to find it in both cases.
        std::thread late([&second] { second.info("from another thread"); });
        EXPECT_TRUE(log.waitFor("another thread", 30));
        late.join();
        // A missing text uses up the whole limit, hence the short one.
        EXPECT_FALSE(log.waitFor("never posted", 0.05));
        log.clear();
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_TRUE(logger.lines().empty()) << "a captured line also reached the logger";
    first.info("after");
    second.warning("after too");
    // The hooks are empty again, so the channels' lines go to the process logger.
    EXPECT_EQ(logger.lines(), (std::vector<logLine>{{'I', "after"}, {'W', "after too"}}));
}

TEST(logCaptureTest, anInnerCaptureTakesTheLinesWhileItLives)
{
    logCapture outer;
    gLogger->post(Wexo_logger::infoMessage("before"));
    {
        // The constructor flushes before it takes over, so "before" lands in the outer capture
        // even if the logger thread had not reached it yet.
        logCapture inner;
        gLogger->post(Wexo_logger::infoMessage("inside"));
        EXPECT_EQ(inner.lines(), (std::vector<logLine>{{'I', "inside"}}));
    }
    gLogger->post(Wexo_logger::warningMessage("after"));
    // "inside" must be absent: the inner destructor flushes before it removes itself, so no late
    // line falls through to the outer capture.
    EXPECT_EQ(outer.lines(), (std::vector<logLine>{{'I', "before"}, {'W', "after"}}));
    // Only the last capture to go uninstalls the logger, and the outer one is still alive.
    EXPECT_TRUE(gLogger != nullptr);
}

TEST(tempFolderTest, removesItselfWithEverythingInIt)
{
    std::string kept;
    {
        tempFolder folder;
        // A copy of the path, needed after the folder object is gone.
        kept = folder.path();
        ASSERT_TRUE(std::filesystem::is_directory(kept));
        std::filesystem::create_directories(folder.file("a/b"));
        // The length is given because the zero byte would otherwise end the string after "x".
        const std::string bytes("x\0y\n", 4);
        EXPECT_EQ(folder.write("a/b/c.bin", bytes), folder.file("a/b/c.bin"));
        EXPECT_EQ(readFile(folder.file("a/b/c.bin")), bytes);
        // 0 and 255 show that bytes survive the trip through char in readBytes, where 255 may be a
        // negative value.
        writeFile(folder.file("v"), std::vector<std::uint8_t>{0, 255, 7});
        EXPECT_EQ(readBytes(folder.file("v")), (std::vector<std::uint8_t>{0, 255, 7}));
        // The parent folder does not exist, so the write has to fail loudly.
        EXPECT_THROW(folder.write("missing/x", "1"), std::runtime_error);
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(shellTest, quotedWordsReachTheCommandUnchanged)
{
    // The words hold quotes, expansions, a glob, separators and nothing at all; each passes two
    // shells, since runShell quotes the whole command again.
    const char* words[] = {"plain", "two words", "it's", "'", "''", "$HOME `id` \"x\" \\n", "*", "", "a;b|c&d"};
    for (const char* word : words)
        EXPECT_EQ(run("printf %s " + quoted(word)), word) << word;
}

TEST(shellTest, reportsTheStatusAndEndsACommandThatHangs)
{
    struct statusCase {
        const char* command;
        int limit;
        int status;
        const char* output;
    };
    // The first case needs both streams in one output, the third a compound command run as a
    // whole, and the last is cut off after 1 second with timeout's 124.
    const statusCase cases[] = {
        {"echo out; echo err >&2", 60, 0, "out\nerr\n"},
        {"exit 3", 60, 3, ""},
        {"cd / && false || exit 9", 60, 9, ""},
        {"sleep 60", 1, 124, ""},
    };
    for (const auto& c : cases) {
        const shellResult r = runShell(c.command, c.limit);
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.output, c.output) << c.command;
    }
}

TEST(freePortTest, givesALoopbackPortThatCanBeBound)
{
    const int port = freePort();
    ASSERT_GT(port, 0);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in where;
    std::memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<unsigned short>(port));
    // Binding works only if freePort has closed the socket it probed with.
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where), 0) << port;
    ::close(s);
}

TEST(waitUntilTest, returnsWhenTheConditionHoldsAndGivesUpAfterTheLimit)
{
    EXPECT_FALSE(waitUntil([] { return false; }, std::chrono::milliseconds(20)));
    // Atomic because the setter thread writes it while this one polls.
    std::atomic<bool> set{false};
    std::thread setter([&] { set = true; });
    EXPECT_TRUE(waitUntil([&] { return set.load(); }));
    setter.join();
}

} // namespace
