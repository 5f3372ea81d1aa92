#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/logging/logger.h"
#include "inputs/relay/sourceRelay.h"
#include "tests/base/logging/recordingOutput.h"

namespace {

std::size_t countWith(const std::vector<std::string>& lines, const std::string& part) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

} // namespace

// Relay requests are kept and removed by url and priority; each one added says once that it is not
// fetched, and the relay never claims to be active.
TEST(SourceRelay, KeepsRequestsByUrlAndPriorityAndWarnsThatNoneIsFetched) {
    auto record = std::make_shared<outputRecord>();
    auto logger = std::make_unique<Wexo_logger::logger>();
    logger->addElement(std::make_unique<recordingOutput>(record));
    gLogger.exchange(std::move(logger));
    gLogger.get()->start();

    sourceRelay relay;
    EXPECT_FALSE(relay.isCreated());
    relay.create();
    EXPECT_TRUE(relay.isCreated());
    EXPECT_THROW(
        {
            try {
                relay.addRelay("", 1);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Url is empty");
                throw;
            }
        },
        std::runtime_error);

    relay.addRelay("http://127.0.0.1:1/a", 5);
    relay.addRelay("http://127.0.0.1:1/b", 7);
    relay.setDecoderReady();
    EXPECT_FALSE(relay.isActive());
    uniString::utf8 type = "untouched";
    int64_t number = 3;
    uniString::utf8 text;
    EXPECT_FALSE(relay.getInfo(type, number, text));
    EXPECT_EQ(type, uniString::utf8("untouched"));

    const struct {
        const char* url;
        int32_t priority;
        bool known;
    } removals[] = {
        {"http://127.0.0.1:1/a", 7, false}, // same url, other priority
        {"http://127.0.0.1:1/a", 5, true},
        {"http://127.0.0.1:1/a", 5, false}, // already gone
        {"http://127.0.0.1:1/b", 7, true},
    };
    for (const auto& r : removals) relay.removeRelay(r.url, r.priority);
    relay.destroy();
    EXPECT_FALSE(relay.isCreated());

    gLogger->post(Wexo_logger::stopMessage());
    gLogger.get()->join();
    gLogger.exchange(nullptr);
    const auto lines = record->linesCopy();
    EXPECT_EQ(countWith(lines, "\tW\tmsg:[SOURCERELAY] Could not disable relay event "), 2u);
    EXPECT_EQ(countWith(lines, "\tW\tmsg:[SOURCERELAY] Could not disable relay event http://127.0.0.1:1/a"), 2u);
    EXPECT_EQ(countWith(lines, "is not fetched"), 2u);
}
