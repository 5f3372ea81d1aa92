// What the configuration readers refuse so that no setting or file costs without bound: values outside their
// range, files that are not regular or too large, values a write-back could not keep on one line, floods of
// load messages, and a stop that arrives while the files are read.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <string>
#include <vector>

#include "base/service/processEvents.h"
#include "config/config.h"
#include "configTestSupport.h"
#include "tests/support/failureText.h"

using testSupport::failureText;

namespace {

using uniString::utf8;

std::vector<std::string> messagesOf(const config& c)
{
    std::vector<std::string> out;
    for (const utf8& m : c.loadMessageList())
        out.push_back(m.toStdString());
    return out;
}

utf8 keyValue(const utf8& key, const utf8& value)
{
    return key + utf8("=") + value;
}

// Each bound exact and one past, from the file and, for the options reachable by name, at run time.
TEST(ConfigBounds, ValuesOutsideTheirRangeAreRefused)
{
    struct rangeCase {
        const char* key;      // as written in the file
        const char* value;
        const char* refusal;  // null: accepted
    };
    const rangeCase cases[] = {
        {"samplerate_1", "8000", nullptr},
        {"samplerate_1", "7999", "samplerate must be 8000 to 96000, not 7999"},
        {"samplerate_1", "96000", nullptr},
        {"samplerate_1", "96001", "samplerate must be 8000 to 96000, not 96001"},
        {"samplerate_1", "2147483647", "samplerate must be 8000 to 96000, not 2147483647"},
        // cut to 32 bits this would read as 44100
        {"samplerate_1", "4295011396", "samplerate must be 8000 to 96000, not 4295011396"},
        {"samplerate_1", "", "samplerate must be 8000 to 96000, not "},
        {"capturesamplerate", "8000", nullptr},
        {"capturesamplerate", "96001", "capturesamplerate must be 8000 to 96000, not 96001"},
        {"bitrate_2", "8000", nullptr},
        {"bitrate_2", "7999", "bitrate must be 8000 to 512000, not 7999"},
        {"bitrate_2", "512000", nullptr},
        {"bitrate_2", "512001", "bitrate must be 8000 to 512000, not 512001"},
        {"xfade", "0", nullptr},
        {"xfade", "-1", "xfade must be 0 to 30, not -1"},
        {"xfade", "30", nullptr},
        {"xfade", "31", "xfade must be 0 to 30, not 31"},
        {"xfade", "100000", "xfade must be 0 to 30, not 100000"},
        {"serverport_1", "1", nullptr},
        {"serverport_1", "0", "serverport must be 1 to 65534, not 0"},
        {"serverport_1", "65534", nullptr},
        {"serverport_1", "65535", "serverport must be 1 to 65534, not 65535"},
        // cut to 16 bits this would be the port 4464
        {"serverport_1", "70000", "serverport must be 1 to 65534, not 70000"},
        {"djport", "0", nullptr},
        {"djport", "-1", "djport must be 0 to 65534, not -1"},
        {"djport", "65534", nullptr},
        {"djport", "65535", "djport must be 0 to 65534, not 65535"},
        // ports that are all theirs: 65535 is a port, 85836 is not 20300
        {"djport2", "0", nullptr},
        {"djport2", "65535", nullptr},
        {"djport2", "65536", "djport2 must be 0 to 65535, not 65536"},
        {"djport2", "85836", "djport2 must be 0 to 65535, not 85836"},
        {"adminport", "65535", nullptr},
        {"adminport", "85836", "adminport must be 0 to 65535, not 85836"},
        {"adminport", "-1", "adminport must be 0 to 65535, not -1"},
        {"flashpolicyserverport", "843", nullptr},
        {"flashpolicyserverport", "85836", "flashpolicyserverport must be 0 to 65535, not 85836"},
        {"timemultiplier", "1", nullptr},
        {"timemultiplier", "0", "timemultiplier must be 1 to 1000, not 0"},
        {"timemultiplier", "1000", nullptr},
        {"timemultiplier", "1001", "timemultiplier must be 1 to 1000, not 1001"},
    };
    for (const rangeCase& t : cases) {
        const std::string key = t.key;
        const std::string name = key.substr(0, key.find('_'));
        const uint64_t instance = key.find('_') == std::string::npos ? 0 : std::stoull(key.substr(name.size() + 1));
        SCOPED_TRACE(key + "=" + t.value);
        configTest::tempFolder dir;
        config c;
        c.loadAll(dir.write("main.conf", "genre=before\n" + key + "=" + t.value + "\ngenre=after\n"));
        const optionDescriptor& option = c.optionRegistry().at(name);
        if (t.refusal) {
            EXPECT_EQ(messagesOf(c), std::vector<std::string>{"[CONFIG] Value out of range on line 2: " +
                                                              std::string(t.refusal)});
            // a refused statement stores nothing: the option reads as its built-in default
            EXPECT_EQ(option.valueToString(c, instance), option.defaultAsString(c));
            EXPECT_EQ(option.instanceCount(c), option.isMultiInstance(c) ? 0u : 1u);
        } else {
            EXPECT_TRUE(messagesOf(c).empty());
            EXPECT_EQ(option.valueToString(c, instance), utf8(t.value));
        }
        EXPECT_EQ(c.genre(), utf8("after"));

        // 0 is the port of a record made of a name alone, which the admin interface may store
        if (name == "serverport" && std::string(t.value) != "0") {
            // the admin interface's endpoint change is held to the same bound
            config live;
            endpointConfig endpoint = configTest::playableEndpoint("main");
            endpoint.outputSettings.serverport = std::stoi(t.value);
            gRestartRequired = false;
            if (t.refusal) {
                EXPECT_EQ(failureText([&] { live.setEndpointByName(endpoint); }),
                          "Value out of range: " + std::string(t.refusal));
                EXPECT_TRUE(live.getEndpoints().empty() || live.getEndpoints().front().name != utf8("main"));
                EXPECT_FALSE(gRestartRequired);
            } else {
                live.setEndpointByName(endpoint);
                ASSERT_FALSE(live.getEndpoints().empty());
                EXPECT_EQ(live.getEndpoints().back().outputSettings.serverport, endpoint.outputSettings.serverport);
            }
            gRestartRequired = false;
        }
        if (option.group != 0)
            continue;
        // the same bound for a change by name; a refused request changes nothing
        gRestartRequired = false;
        configTest::codeWatcher watcher;
        config live;
        if (t.refusal) {
            EXPECT_EQ(failureText([&] { live.setOptions({{name, t.value}}); }),
                      "Value out of range: " + std::string(t.refusal));
            EXPECT_FALSE(gRestartRequired);
            EXPECT_EQ(live.getOptions({name}, keyValue), keyValue(name, option.defaultAsString(live)));
        } else {
            live.setOptions({{name, t.value}});
            EXPECT_EQ(live.getOptions({name}, keyValue), keyValue(name, t.value));
        }
        gRestartRequired = false;
    }
}

// An earlier statement of the same option stands when a later one is refused.
TEST(ConfigBounds, ARefusedStatementLeavesTheEarlierValue)
{
    configTest::tempFolder dir;
    config c;
    c.loadAll(dir.write("main.conf", "xfade=5\nxfade=100000\nserverport_1=9000\nserverport_1=70000\n"));
    EXPECT_EQ(c.xfade(), 5u);
    EXPECT_EQ(c.serverport(1), 9000);
    EXPECT_EQ(messagesOf(c).size(), 2u);
}

// A value holding CR or NUL is refused by line, like other bad statements, so the file can still be written back.
TEST(ConfigBounds, ValuesWithCarriageReturnOrNulAreRefusedAndWriteBackWorks)
{
    configTest::tempFolder dir;
    const std::string path = dir.write("main.conf", "streamtitle=Before\nstreamtitle=abc\rdef\n" +
                                                        std::string("genre=a\0b\n", 10) + "irc=fine\r\n");
    config c;
    c.loadAll(path);
    EXPECT_EQ(messagesOf(c), (std::vector<std::string>{"[CONFIG] Invalid character in value on line 2",
                                                       "[CONFIG] Invalid character in value on line 3"}));
    EXPECT_EQ(c.streamtitle(), utf8("Before"));
    EXPECT_EQ(c.genre(), utf8("N/A"));
    EXPECT_EQ(c.irc(), utf8("fine"));
    EXPECT_EQ(failureText([&] { c.write(); }), "");
    config reloaded;
    reloaded.loadAll(path);
    EXPECT_TRUE(messagesOf(reloaded).empty());
    EXPECT_EQ(reloaded.streamtitle(), utf8("Before"));
}

// A folder, a FIFO or a device named by a configuration file is skipped with one message naming it; a FIFO
// opened the ordinary way would block start-up until a writer came, and /dev/zero never ends.
TEST(ConfigBounds, OnlyRegularFilesAreRead)
{
    configTest::tempFolder dir;
    const std::string fifo = dir.file("pipe.conf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string server = dir.write("server.conf", "streamid_1=1\n");
    config c;
    EXPECT_TRUE(c.loadAll(dir.write("main.conf", "include=/dev/zero\ninclude=" + fifo + "\ninclude=" + dir.path() +
                                                     "\ngenre=after\ninheritconfig=" + fifo + "\n")));
    EXPECT_EQ(messagesOf(c),
              (std::vector<std::string>{
                  "[CONFIG] Could not read `/dev/zero' - it is not a regular file",
                  "[CONFIG] Could not read `" + fifo + "' - it is not a regular file",
                  "[CONFIG] Could not read `" + dir.path() + "' - it is not a regular file",
                  "[CONFIG] Could not read `" + fifo + "' - it is not a regular file - loading will be aborted"}));
    EXPECT_EQ(c.genre(), utf8("after"));
    EXPECT_TRUE(c.getEndpoints().empty());

    // as the main file: refused, and the start-up's test for a usable file says no
    config main;
    EXPECT_FALSE(main.loadAll(fifo));
    EXPECT_EQ(messagesOf(main), std::vector<std::string>{"[CONFIG] Could not read `" + fifo +
                                                         "' - it is not a regular file - will now prompt for a "
                                                         "config file to load"});
    EXPECT_FALSE(config::fileExists(fifo));
    EXPECT_FALSE(config::fileExists("/dev/zero"));
}

// A file of exactly 16 MiB is read; one byte more and it is refused by name. Read, the 16 MiB of NUL bytes are
// 4,098 bad lines (4,095 bytes a read): 1,000 messages are kept and the rest summed up in one.
TEST(ConfigBounds, FileSizeLimitAndMessageCap)
{
    configTest::tempFolder dir;
    const std::string big = dir.file("big.conf");
    for (const off_t size : {off_t{16 * 1024 * 1024}, off_t{16 * 1024 * 1024 + 1}}) {
        SCOPED_TRACE(size);
        {
            std::FILE* f = std::fopen(big.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(ftruncate(fileno(f), size), 0);
            std::fclose(f);
        }
        config c;
        c.loadAll(dir.write("main.conf", "include=" + big + "\ngenre=after\n"));
        const std::vector<std::string> messages = messagesOf(c);
        if (size == 16 * 1024 * 1024) {
            ASSERT_EQ(messages.size(), config::maxLoadMessages + 1);
            EXPECT_EQ(messages[0], "[CONFIG] Invalid statement on line 1");
            EXPECT_EQ(messages[999], "[CONFIG] Invalid statement on line 1000");
            EXPECT_EQ(messages[1000], "[CONFIG] 3098 more messages dropped");
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{"[CONFIG] Could not read `" + big +
                                                         "' - it is larger than 16777216 bytes"});
        }
        EXPECT_EQ(c.genre(), utf8("after"));
    }
}

// SIGTERM during start-up sets the stop event: reading ends there, and the server file is not read.
TEST(ConfigBounds, AStopDuringLoadingEndsIt)
{
    configTest::tempFolder dir;
    const std::string server = dir.write("server.conf", "streamid_1=1\n");
    const std::string path = dir.write("main.conf", "inheritconfig=" + server + "\ngenre=after\n");
    config c;
    SetEvent(gStopEvent);
    c.loadAll(path);
    ResetEvent(gStopEvent);
    EXPECT_EQ(messagesOf(c), std::vector<std::string>{"[CONFIG] Loading stopped at line 1 of `" + path + "'"});
    EXPECT_EQ(c.genre(), utf8("N/A"));
    EXPECT_TRUE(c.getEndpoints().empty());
}

// Names and keys from outside reach the load messages escaped, one line each.
TEST(ConfigBounds, OutsideTextInMessagesIsEscaped)
{
    configTest::tempFolder dir;
    config c;
    c.loadAll(dir.write("main.conf", "include=" + dir.path() + "/no\x1b[2Jsuch\npass\x01word_0=x\n"));
    EXPECT_EQ(messagesOf(c), (std::vector<std::string>{
                                 "[CONFIG] Could not find `" + dir.path() + "/no\\x1B[2Jsuch'",
                                 "[CONFIG] Deprecated statement found on line 2 -> pass\\x01word_0 (use "
                                 "pass\\x01word_1 and higher."}));
}

} // namespace
