/*
 * Fills a log buffer past its limit of 100 lines and checks what take returns: the newest lines,
 * preceded by a warning with the number dropped, and nothing on a second take. The last test goes
 * through a real logger instead, to show that it carries one buffer element and that posted lines
 * reach the buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/logbuffer/apiLogBuffer.h"
#include "admin/logbuffer/apiLogElement.h"

namespace {

// Puts the type letter before the msg text, as in "W5 messages skipped.", so one comparison covers
// both. A line without a msg field makes at throw.
std::vector<std::string> textsOf(const std::vector<Wexo_logger::message>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(std::string(1, char(line.type())) + line.fields().at("msg").toStdString());
    return texts;
}

void logNumbered(apiLogBuffer& buffer, int count) {
    for (int i = 0; i < count; ++i) buffer.add(Wexo_logger::infoMessage("line " + std::to_string(i)));
}

TEST(apiLogBuffer, keepsTheNewestLinesAndCountsTheDroppedOnesOnce) {
    struct row {
        int logged;
        std::vector<std::string> expectedFront;
        std::size_t expectedSize;
    };
    const std::vector<row> rows = {
        {0, {}, 0},
        {100, {"Iline 0", "Iline 1"}, 100},
        {105, {"W5 messages skipped.", "Iline 5", "Iline 6"}, 101},
    };
    for (const auto& r : rows) {
        apiLogBuffer buffer;
        logNumbered(buffer, r.logged);
        const std::vector<std::string> texts = textsOf(buffer.take());
        // Must stop the test on a wrong size, because the loop below indexes texts without a
        // check.
        ASSERT_EQ(texts.size(), r.expectedSize) << r.logged;
        for (std::size_t i = 0; i < r.expectedFront.size(); ++i) EXPECT_EQ(texts[i], r.expectedFront[i]) << r.logged;
        if (r.logged > 0) {
            EXPECT_EQ(texts.back(), "Iline " + std::to_string(r.logged - 1));
        }
        EXPECT_TRUE(buffer.take().empty()) << "a second take gives nothing, " << r.logged;
    }
}

TEST(apiLogBuffer, theSkippedCountStartsAgainAfterATake) {
    apiLogBuffer buffer;
    logNumbered(buffer, 102);
    buffer.take();
    // The first round dropped two lines and this one drops one; a count that survived the take
    // would report 3.
    logNumbered(buffer, 101);
    const std::vector<std::string> texts = textsOf(buffer.take());
    ASSERT_EQ(texts.size(), 101u);
    EXPECT_EQ(texts.front(), "W1 messages skipped.");
}

TEST(apiLogElement, aLoggerKeepsOneBufferOutputHoweverOftenItIsCreated) {
    gLogger.exchange(std::make_unique<Wexo_logger::logger>());
    const auto isBuffer = [](const Wexo_logger::logger::element& e) { return dynamic_cast<const apiLogElement*>(&e) != nullptr; };
    createApiLogElement();
    const auto first = currentApiLogBuffer();
    createApiLogElement();
    EXPECT_EQ(gLogger.get()->countElements(isBuffer), 1u);
    EXPECT_EQ(currentApiLogBuffer(), first);

    gLogger.get()->start();
    gLogger->post(Wexo_logger::infoMessage("through the logger"));
    // The stop message is posted after the line and ends the logger's run, so once join returns
    // the line is in the buffer.
    gLogger->post(Wexo_logger::stopMessage());
    gLogger.get()->join();
    EXPECT_EQ(textsOf(currentApiLogBuffer()->take()), std::vector<std::string>{"Ithrough the logger"});

    // a new logger gets its own buffer, which becomes the current one
    gLogger.exchange(std::make_unique<Wexo_logger::logger>());
    createApiLogElement();
    EXPECT_NE(currentApiLogBuffer(), first);
    EXPECT_EQ(gLogger.get()->countElements(isBuffer), 1u);
    gLogger.exchange(nullptr);
}

} // namespace
