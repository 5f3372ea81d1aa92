/*
 * Checks the text form of a log record and where the console output writes it. The line tests
 * compare formatLine with fixed bytes and check the builder functions that fill in type, text and
 * time. The console tests give consoleLogger_element its two descriptors directly, first open
 * files and then unusable numbers, so the process's own standard streams are not involved.
 */
#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/logging/consoleLogger_element.h"
#include "base/logging/message.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

using Wexo_logger::message;

using testSupport::readFile;
using testSupport::tempFolder;

namespace {

const char* const stamp = "2024-05-01 13:45:07";

message withText(std::uint32_t type, const std::string& text) {
    message m(type, stamp);
    m.setField("msg", text);
    return m;
}

// One row of the format table: the record and the exact bytes of its line, with the final newline.
struct lineCase {
    const char* name;
    message record;
    std::string expected;
};

} // namespace

TEST(LogLine, IsTimestampTypeAndEveryKeyedFieldInKeyOrder) {
    message twoFields(message::infoType, stamp);
    // Set in reverse order on purpose: output in order of insertion would start with b:2, while
    // the expected line starts with a:1.
    twoFields.setField("b", "2");
    twoFields.setField("a", "1");
    message hiddenField(message::warningType, stamp);
    hiddenField.setField("", "never shown");
    hiddenField.setField("msg", "shown");
    message noFields(message::debugType, stamp);

    // Tabs and newlines in a text pass through unescaped, so one record can cover several lines of
    // a log. A record without fields ends right after its type, with no trailing tab.
    const lineCase cases[] = {
        {"error", withText('E', "x"), "2024-05-01 13:45:07\tE\tmsg:x\n"},
        {"warning", withText('W', "[MAIN] w"), "2024-05-01 13:45:07\tW\tmsg:[MAIN] w\n"},
        {"info", withText('I', "[MAIN] started"), "2024-05-01 13:45:07\tI\tmsg:[MAIN] started\n"},
        {"debug", withText('D', "<***>\t"), "2024-05-01 13:45:07\tD\tmsg:<***>\t\n"},
        {"unescaped", withText('I', "a\tb\nc:d"), "2024-05-01 13:45:07\tI\tmsg:a\tb\nc:d\n"},
        {"empty text", withText('I', ""), "2024-05-01 13:45:07\tI\tmsg:\n"},
        {"key order", twoFields, "2024-05-01 13:45:07\tI\ta:1\tb:2\n"},
        {"empty key", hiddenField, "2024-05-01 13:45:07\tW\tmsg:shown\n"},
        {"no fields", noFields, "2024-05-01 13:45:07\tD\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Wexo_logger::formatLine(c.record).toStdString(), c.expected) << c.name;
}

TEST(LogLine, BuildersSetTypeTextAndLocalTimestamp) {
    // The builders share one signature, so a table of function pointers covers them. The type is
    // the character's code held as a number, for example 69 for E.
    struct {
        message (*build)(const uniString::utf8&);
        char type;
    } builders[] = {{&Wexo_logger::errorMessage, 'E'},
                    {&Wexo_logger::warningMessage, 'W'},
                    {&Wexo_logger::infoMessage, 'I'},
                    {&Wexo_logger::debugMessage, 'D'}};
    // The builders take the current time, so only the shape of the timestamp can be checked.
    const std::regex timestamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    for (const auto& b : builders) {
        const message m = b.build("text");
        EXPECT_EQ(m.type(), static_cast<std::uint32_t>(b.type));
        ASSERT_EQ(m.fields().size(), 1u);
        EXPECT_EQ(m.fields().at("msg").toStdString(), "text");
        EXPECT_TRUE(std::regex_match(m.timestamp().toStdString(), timestamp)) << m.timestamp().toStdString();
    }
    // Control records have the small numbers 0 and 1 as their type, which no type letter uses, and
    // carry no fields.
    EXPECT_EQ(Wexo_logger::stopMessage().type(), 0u);
    EXPECT_EQ(Wexo_logger::rotateMessage().type(), 1u);
    EXPECT_TRUE(Wexo_logger::stopMessage().fields().empty());
    EXPECT_TRUE(Wexo_logger::rotateMessage().fields().empty());
}

TEST(LogLine, ATypeCharacterPicksTheBuilderAndAnyOtherIsDebug) {
    // The match is case sensitive, so e becomes a debug record. The character 0 does too, and so
    // cannot produce a stop record, whose type is 0.
    const std::pair<char, char> cases[] = {{'E', 'E'}, {'W', 'W'}, {'I', 'I'}, {'D', 'D'}, {'e', 'D'}, {'x', 'D'}, {'\0', 'D'}};
    for (const auto& c : cases) {
        const message m = Wexo_logger::textMessage(c.first, "t");
        EXPECT_EQ(m.type(), static_cast<std::uint32_t>(c.second)) << static_cast<int>(c.first);
        EXPECT_EQ(m.fields().at("msg").toStdString(), "t");
    }
}

TEST(ConsoleOutput, ErrorsGoToTheErrorDescriptorAllOthersToTheOutputDescriptor) {
    tempFolder folder;
    const int out = ::open(folder.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(folder.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(out, -1);
    ASSERT_NE(err, -1);
    {
        Wexo_logger::consoleLogger_element console("vandrel", out, err);
        // E is sent first and last, so the error file must get two lines and the output file the
        // three in between, in the order they were logged.
        for (char type : {'E', 'W', 'I', 'D', 'E'}) console.log(withText(type, std::string(1, type)));
    }
    ::close(out);
    ::close(err);
    EXPECT_EQ(readFile(folder.file("err")), "2024-05-01 13:45:07\tE\tmsg:E\n2024-05-01 13:45:07\tE\tmsg:E\n");
    EXPECT_EQ(readFile(folder.file("out")),
              "2024-05-01 13:45:07\tW\tmsg:W\n2024-05-01 13:45:07\tI\tmsg:I\n2024-05-01 13:45:07\tD\tmsg:D\n");
}

TEST(ConsoleOutput, AFailedWriteThrowsTheOperationsText) {
    const std::string expected = "virtual void Wexo_logger::consoleLogger_element::log(const Wexo_logger::message&)"
                                 " Error writing to console";
    // The pipe only supplies a descriptor number that was valid once. Nothing may open a file
    // between the closes and the write below, or the number could be in use again and the write
    // could succeed.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]); // a closed descriptor: write() returns -1
    Wexo_logger::consoleLogger_element closed("vandrel", pipeEnds[1], pipeEnds[1]);
    Wexo_logger::consoleLogger_element none("vandrel", -1, -1);
    // A closed descriptor and -1 must fail alike, with the same text.
    for (auto* console : {&closed, &none}) {
        try {
            console->log(withText('I', "lost"));
            ADD_FAILURE() << "no failure reported";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}
