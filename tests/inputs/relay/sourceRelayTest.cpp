// The relay's request list: ordered by priority, taken back by url and priority, and never active in
// this build.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inputs/relay/relayLog.h"
#include "inputs/relay/sourceRelay.h"
#include "tests/support/channelCapture.h"

namespace {

std::vector<std::string> texts(const sourceRelay& relay)
{
    std::vector<std::string> result;
    for (const auto& text : relay.pendingRequests())
        result.push_back(text.toStdString());
    return result;
}

TEST(SourceRelay, RequestsQueueByPriorityAfterTheirEquals)
{
    testSupport::channelCapture log(relayLog());
    sourceRelay relay;
    relay.addRelay("http://127.0.0.1:1/early", 5);
    EXPECT_TRUE(texts(relay).empty()) << "nothing is kept before create";
    relay.create();
    EXPECT_TRUE(relay.isCreated());

    const struct {
        const char* url;
        int32_t priority;
    } adds[] = {{"http://127.0.0.1:1/a", 5}, {"http://127.0.0.1:1/b", 7}, {"http://127.0.0.1:1/c", 5},
                {"http://127.0.0.1:1/d", 9}, {"http://127.0.0.1:1/e", 7}, {"http://127.0.0.1:1/f", -1},
                {"http://127.0.0.1:1/a", 5}};
    for (const auto& add : adds)
        relay.addRelay(add.url, add.priority);
    EXPECT_EQ(texts(relay), (std::vector<std::string>{"http://127.0.0.1:1/d (9)", "http://127.0.0.1:1/b (7)",
                                                      "http://127.0.0.1:1/e (7)", "http://127.0.0.1:1/a (5)",
                                                      "http://127.0.0.1:1/c (5)", "http://127.0.0.1:1/a (5)",
                                                      "http://127.0.0.1:1/f (-1)"}));

    try {
        relay.addRelay("", 100);
        ADD_FAILURE() << "an empty url was queued";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Url is empty");
    }
    EXPECT_EQ(texts(relay).size(), 7u);

    relay.setDecoderReady();
    EXPECT_FALSE(relay.isActive());
    uniString::utf8 type = "untouched";
    int64_t number = 3;
    uniString::utf8 text;
    EXPECT_FALSE(relay.getInfo(type, number, text));
    EXPECT_EQ(type, uniString::utf8("untouched"));
    relay.destroy();
    EXPECT_FALSE(relay.isCreated());
    EXPECT_TRUE(texts(relay).empty());
}

TEST(SourceRelay, RemovalTakesTheFirstEqualRequestOrWarns)
{
    testSupport::channelCapture log(relayLog());
    sourceRelay relay;
    relay.create();
    relay.addRelay("http://127.0.0.1:1/a", 5);
    relay.addRelay("http://127.0.0.1:1/b", 5);
    relay.addRelay("http://127.0.0.1:1/a", 5);
    log.clear();

    const struct {
        const char* url;
        int32_t priority;
        std::vector<std::string> left; // empty with a warning: nothing matched
    } removals[] = {
        {"http://127.0.0.1:1/a", 7, {}},
        {"http://127.0.0.1:1/A", 5, {}},
        {"http://127.0.0.1:1/a", 5, {"http://127.0.0.1:1/b (5)", "http://127.0.0.1:1/a (5)"}},
        {"http://127.0.0.1:1/a", 5, {"http://127.0.0.1:1/b (5)"}},
        {"http://127.0.0.1:1/a", 5, {}},
    };
    std::vector<std::string> warnings;
    std::vector<std::string> expectedLeft = texts(relay);
    for (const auto& removal : removals) {
        SCOPED_TRACE(std::string(removal.url) + " " + std::to_string(removal.priority));
        relay.removeRelay(removal.url, removal.priority);
        if (removal.left.empty())
            warnings.push_back("[SOURCERELAY] Could not disable relay event " + std::string(removal.url) + " (" +
                               std::to_string(removal.priority) + ")");
        else
            expectedLeft = removal.left;
        EXPECT_EQ(texts(relay), expectedLeft);
    }
    EXPECT_EQ(log.ofType('W'), warnings);

    // removal before create has nothing to take back
    relay.destroy();
    log.clear();
    relay.removeRelay("http://127.0.0.1:1/b", 5);
    EXPECT_EQ(log.ofType('W'),
              std::vector<std::string>{"[SOURCERELAY] Could not disable relay event http://127.0.0.1:1/b (5)"});
}

} // namespace
