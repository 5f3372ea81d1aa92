/*
 * Checks the global gLogger slot: posting while it is empty, the printf-style helpers, and
 * replacing the logger while other threads post. startedLogger builds a running logger around a
 * shared record, exchange puts it in the slot and hands back the previous one, and finish stops
 * and joins what came out. Records posted to the empty slot go to standard error, which
 * capturedStandardError sends to a file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging/logPrintf.h"
#include "base/logging/logger.h"
#include "tests/base/logging/recordingOutput.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

using testSupport::readFile;
using testSupport::tempFolder;

namespace {

// standard error goes to a file for the life of the object
class capturedStandardError {
public:
    // The duplicate of descriptor 2 must be taken before dup2 replaces it, or there would be
    // nothing to go back to.
    explicit capturedStandardError(const std::string& path) : m_path(path), m_saved(dup(2)) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
        ::close(file);
    }
    ~capturedStandardError() { restore(); }
    // Ends the capture before reading, so later output goes to the real standard error and not to
    // the file.
    std::string text() {
        restore();
        return readFile(m_path);
    }

private:
    void restore() {
        // Both text() and the destructor come here; -1 marks that the first call has already done
        // the work and closed the saved descriptor.
        if (m_saved == -1) return;
        dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    std::string m_path;
    int m_saved;
};

std::unique_ptr<Wexo_logger::logger> startedLogger(const std::shared_ptr<outputRecord>& record) {
    auto l = std::make_unique<Wexo_logger::logger>();
    l->addElement(std::make_unique<recordingOutput>(record));
    l->start();
    return l;
}

// Accepts null, since exchange returns that when the slot was empty. The stop is queued behind
// earlier records, so they are written before join returns.
void finish(const std::shared_ptr<Wexo_logger::logger>& l) {
    if (!l) return;
    l->post(Wexo_logger::stopMessage());
    l->join();
}

} // namespace

TEST(GlobalLogger, WithoutALoggerTextRecordsGoToStandardErrorAsLogLines) {
    ASSERT_EQ(gLogger.get(), nullptr);
    EXPECT_FALSE(gLogger);
    tempFolder folder;
    capturedStandardError captured(folder.file("stderr"));
    gLogger->post(Wexo_logger::errorMessage("<***>\tException in main: boom"));
    // The two control records must leave no trace: the pattern has to match the whole captured
    // text and has room for just the two text lines.
    gLogger->post(Wexo_logger::stopMessage());
    gLogger->post(Wexo_logger::rotateMessage());
    logPrintfInfo("%s %d", "printf", 7);
    const std::string text = captured.text();
    const std::regex expected("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\tE\tmsg:<\\*\\*\\*>\tException in "
                              "main: boom\n"
                              "[0-9-]{10} [0-9:]{8}\tI\tmsg:printf 7\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(GlobalLogger, PrintfStyleFunctionsCutTheTextTo1023Bytes) {
    // A text of 1023 bytes is kept whole, while one of 1024 loses its last byte.
    const struct {
        std::size_t length;
        std::size_t posted;
    } cases[] = {{0, 0}, {10, 10}, {1023, 1023}, {1024, 1023}, {2000, 1023}};
    auto record = std::make_shared<outputRecord>();
    gLogger.exchange(startedLogger(record));
    for (const auto& c : cases) logPrintfWarning("%s", std::string(c.length, 'x').c_str());
    logPrintfError("%d-%s", 42, "e");
    logPrintfInfo("%c", 'i');
    finish(gLogger.exchange(nullptr));

    const auto lines = record->linesCopy();
    ASSERT_EQ(lines.size(), std::size(cases) + 2);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::size_t at = lines[i].find("\tW\tmsg:");
        ASSERT_NE(at, std::string::npos) << lines[i];
        // Takes off the timestamp, the 7 bytes of the marker and the newline. For a text of 10 the
        // line has 19 + 7 + 10 + 1 = 37 bytes, and 37 - 19 - 7 - 1 gives 10.
        EXPECT_EQ(lines[i].size() - at - 7 - 1, cases[i].posted) << "length " << cases[i].length;
    }
    EXPECT_NE(lines[std::size(cases)].find("\tE\tmsg:42-e\n"), std::string::npos);
    EXPECT_NE(lines[std::size(cases) + 1].find("\tI\tmsg:i\n"), std::string::npos);
}

// Producers keep posting through gLogger while the first thread replaces and destroys loggers;
// a producer must never reach a destroyed one (the sanitizer build turns that into a failure).
TEST(GlobalLogger, ReplacingTheLoggerIsSafeWhileOtherThreadsPost) {
    std::atomic<bool> done{false};
    std::atomic<long> posted{0};
    std::vector<std::thread> producers;
    auto record = std::make_shared<outputRecord>();
    gLogger.exchange(startedLogger(record));
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            while (!done) {
                gLogger->post(Wexo_logger::debugMessage("busy"));
                ++posted;
            }
        });
    }
    tempFolder folder;
    {
        capturedStandardError quiet(folder.file("stderr")); // posts meet the empty slot now and then
        for (int round = 0; round < 200; ++round) {
            // Rounds 9, 19 and so on leave the slot empty, so producers meet both a changed logger
            // and none at all.
            finish(gLogger.exchange(round % 10 == 9 ? nullptr : startedLogger(record)));
        }
        // The producers are joined while the capture still lasts, so their last posts cannot spill
        // onto the real standard error.
        done = true;
        for (auto& t : producers) t.join();
    }
    finish(gLogger.exchange(nullptr));
    EXPECT_GT(posted.load(), 0);
    // Fewer lines than posts is normal: posts to the empty slot go to standard error, and a record
    // queued behind a logger's stop is not written.
    EXPECT_LE(static_cast<long>(record->linesCopy().size()), posted.load());
}
