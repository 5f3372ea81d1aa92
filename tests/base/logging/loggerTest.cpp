/*
 * Checks the logger's queue, its thread and its dealings with several outputs: posting order,
 * control records, restart, a failing output, changing the outputs and destruction while running.
 * Most tests add recordingOutput objects, start the thread, post, and call stopAndJoin before they
 * compare. That join is what makes the shared records complete and lets their fields be read
 * without the lock.
 */
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging/logger.h"
#include "tests/base/logging/recordingOutput.h"
#include "tests/support/tempFolder.h"

using Wexo_logger::infoMessage;
using Wexo_logger::logger;

using testSupport::tempFolder;

namespace {

// Cuts the text out of a formatted line: 5 is the length of the marker, and 6 adds the final
// newline. A line of 29 bytes with the marker at 21 gives 29 - 21 - 6 = 2 bytes of text. A line
// without the marker comes back whole.
std::string textOf(const std::string& line) {
    const std::size_t at = line.find("\tmsg:");
    return at == std::string::npos ? line : line.substr(at + 5, line.size() - at - 6);
}

std::vector<std::string> textsOf(outputRecord& record) {
    std::vector<std::string> texts;
    for (const auto& line : record.linesCopy()) texts.push_back(textOf(line));
    return texts;
}

// The stop waits its turn in the queue, so all that this thread posted before it is written when
// join returns.
void stopAndJoin(logger& l) {
    l.post(Wexo_logger::stopMessage());
    l.join();
}

} // namespace

// Each producer takes a ticket and posts under one lock, so the posting order is known; every
// output must show exactly that order.
TEST(Logger, WritesEveryOutputInPostingOrderAcrossThreads) {
    auto first = std::make_shared<outputRecord>();
    auto second = std::make_shared<outputRecord>();
    logger l;
    l.addElement(std::make_unique<recordingOutput>(first));
    l.addElement(std::make_unique<recordingOutput>(second));
    l.start();

    constexpr int producers = 6;
    constexpr int perProducer = 400;
    std::mutex ticketLock;
    int nextTicket = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < perProducer; ++i) {
                // If the lock covered only the ticket, a thread holding ticket 5 could be
                // overtaken by ticket 6 before its post, and the check below would fail without a
                // fault in the logger.
                std::lock_guard<std::mutex> hold(ticketLock);
                l.post(infoMessage(std::to_string(nextTicket++)));
            }
        });
    }
    for (auto& t : threads) t.join();
    stopAndJoin(l);

    for (auto* record : {first.get(), second.get()}) {
        const auto texts = textsOf(*record);
        // 6 producers with 400 records each make 2400 lines. The check must end the test on a
        // mismatch, because the loop below relies on the numbering.
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(producers * perProducer));
        for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i], std::to_string(i)) << "line " << i;
    }
}

TEST(Logger, ControlRecordsAreNeverWrittenAndRotateReachesEveryOutput) {
    auto first = std::make_shared<outputRecord>();
    auto second = std::make_shared<outputRecord>();
    logger l;
    l.addElement(std::make_unique<recordingOutput>(first));
    l.addElement(std::make_unique<recordingOutput>(second));
    l.start();
    l.post(infoMessage("a"));
    l.post(Wexo_logger::rotateMessage());
    // Two in a row, to show that rotations are counted one by one and not merged.
    l.post(Wexo_logger::rotateMessage());
    l.post(infoMessage("b"));
    stopAndJoin(l);
    for (auto* record : {first.get(), second.get()}) {
        EXPECT_EQ(textsOf(*record), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(record->rotations, 2);
    }
}

TEST(Logger, RecordsBehindAStopWaitForTheNextStart) {
    auto record = std::make_shared<outputRecord>();
    logger l;
    l.addElement(std::make_unique<recordingOutput>(record));
    l.start();
    l.post(infoMessage("before"));
    l.post(Wexo_logger::stopMessage());
    // These two stay in the queue: the thread ends at the stop and leaves what is behind it.
    l.post(infoMessage("after 1"));
    l.post(infoMessage("after 2"));
    // the thread may have ended already; it is still marked started until the join
    try {
        l.start();
        ADD_FAILURE() << "a second start before the join succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "thread::start() - Already exists");
    }
    l.join();
    EXPECT_EQ(textsOf(*record), (std::vector<std::string>{"before"}));

    // The second run takes up the waiting records first, in their old order, before it reaches the
    // new stop.
    l.start();
    stopAndJoin(l);
    EXPECT_EQ(textsOf(*record), (std::vector<std::string>{"before", "after 1", "after 2"}));
}

TEST(Logger, AFailingOutputIsReportedToEveryOutputAndOthersStillGetTheRecord) {
    auto failing = std::make_shared<outputRecord>();
    auto healthy = std::make_shared<outputRecord>();
    logger l;
    // This output throws from log but still records what logNoThrow receives, so it can show the
    // reports about itself.
    l.addElement(std::make_unique<recordingOutput>(failing, true));
    l.addElement(std::make_unique<recordingOutput>(healthy));
    l.start();
    l.post(infoMessage("one"));
    l.post(infoMessage("two"));
    stopAndJoin(l);

    EXPECT_EQ(textsOf(*healthy), (std::vector<std::string>{"one", "two"}));
    // Each of the two records fails once, and each failure gives one report to both outputs, the
    // failing one included.
    ASSERT_EQ(healthy->reports.size(), 2u);
    ASSERT_EQ(failing->reports.size(), 2u);
    for (const auto& report : healthy->reports) EXPECT_NE(report.find("\tE\tmsg:recording output refuses\n"), std::string::npos);
    // Whole lines are compared, so both outputs must have received the same timestamp as well as
    // the same text.
    EXPECT_EQ(failing->reports, healthy->reports);
}

TEST(Logger, OutputsChangeOnlyWhileTheThreadIsStopped) {
    auto kept = std::make_shared<outputRecord>();
    auto dropped = std::make_shared<outputRecord>();
    logger l;
    l.addElement(std::make_unique<recordingOutput>(kept));
    l.addElement(std::make_unique<recordingOutput>(dropped));
    l.start();
    // The same calls succeed once the thread has been joined; between start and join they must
    // throw and leave the list as it was.
    EXPECT_THROW(l.addElement(std::make_unique<recordingOutput>(kept)), std::runtime_error);
    EXPECT_THROW(l.removeElements([](const logger::element&) { return true; }), std::runtime_error);
    stopAndJoin(l);

    std::size_t seen = 0;
    // The predicate is true on its second call only, so this relies on the outputs being visited
    // once each in the order they were added. The result is the number removed.
    EXPECT_EQ(l.removeElements([&seen](const logger::element&) { return seen++ == 1; }), 1u);
    // Removal must detach the output, not just drop it from the list.
    EXPECT_EQ(dropped->detaches, 1);
    EXPECT_EQ(l.elementCount(), 1u);
    l.start();
    l.post(infoMessage("only kept"));
    stopAndJoin(l);
    EXPECT_EQ(textsOf(*kept), (std::vector<std::string>{"only kept"}));
    EXPECT_TRUE(dropped->lines.empty());
}

// A logger destroyed while its thread still waits must neither hang nor lose the outputs' detach.
TEST(Logger, DestroyingARunningLoggerStopsItFirst) {
    auto record = std::make_shared<outputRecord>();
    {
        logger l;
        l.addElement(std::make_unique<recordingOutput>(record));
        l.start();
        // No stop is posted here. The destructor has to end the thread, and this record must still
        // be written before that.
        l.post(infoMessage("last"));
    }
    EXPECT_EQ(textsOf(*record), (std::vector<std::string>{"last"}));
    EXPECT_EQ(record->detaches, 1);
}
