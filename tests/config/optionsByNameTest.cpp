// Options by name at run time: applied or pending changes, their notifications, refused requests, the reset.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/configLog.h"
#include "configTestSupport.h"
#include "tests/support/channelCapture.h"
#include "tests/support/failureText.h"

using testSupport::failureText;

namespace {

using uniString::utf8;

// Changes options by their text names and checks what the config object then answers, which
// numeric codes it posts and whether gRestartRequired goes up. A codeWatcher, where a test
// declares one, collects the posted codes, and keyValue formats each pair that getOptions returns,
// so that a whole answer compares as one string. gRestartRequired is a global that outlives each
// config, so tests that depend on it clear it themselves. The last test reads from three threads
// while the main thread loads, changes and resets.
utf8 keyValue(const utf8& key, const utf8& value)
{
    return key + utf8("=") + value + utf8(";");
}

TEST(OptionsByName, ChangesAndTheirNotifications)
{
    struct changeCase {
        const char* name;
        config::textMap changes;
        // The posted codes in their exact order. Whole vectors are compared, so an extra, missing
        // or repeated code fails the case as well.
        std::vector<uint32_t> codes;
    };
    const changeCase cases[] = {
        {"one DJ port", {{"djport", "8005"}}, {4}},
        {"both DJ ports share one notification", {{"djport", "8005"}, {"djport2", "8010"}}, {4}},
        {"policy file restarts policy and admin servers", {{"flashpolicyfile", "p.xml"}}, {8, 3}},
        {"capture options share one notification", {{"capturedevice", "/dev/dsp1"}, {"capturechannels", "1"}}, {2}},
        {"notifications run in table order, not key order",
         {{"adminport", "9000"}, {"capturedevice", "/dev/dsp"}, {"serverintrofile", "intro.mp3"},
          {"djreplaygain", "2.5"}, {"vuimagesuffix", "jpg"}, {"serverbackupfile", "b.mp3"},
          {"capturereplaygain", "1"}, {"flashpolicyserverport", "843"}},
         {10, 9, 2, 7, 6, 5, 3, 8}},
        {"an unchanged value posts nothing", {{"shuffle", "1"}, {"djport", "0"}}, {}},
        {"options without notification post nothing", {{"genre", "x"}, {"usemetadata", "0"}}, {}},
    };
    for (const changeCase& t : cases) {
        SCOPED_TRACE(t.name);
        // Declared before the config, so the watcher is already in place when the config is built
        // and is destroyed after it.
        configTest::codeWatcher watcher;
        config c;
        c.setOptions(t.changes);
        EXPECT_EQ(configTest::codeWatcher::codes(), t.codes);
        // Reading back one key at a time covers every case, including those that post no code: a
        // djport of 0 must still answer djport=0;.
        for (const auto& change : t.changes) {
            EXPECT_EQ(c.getOptions({change.first}, keyValue), keyValue(change.first, change.second));
        }
    }
    config c;
    configTest::codeWatcher watcher;
    c.setOptions({{"djport", "8001"}});
    // The typed getter returns the number parsed from the text at once, with no restart in
    // between.
    EXPECT_EQ(c.djport(), 8001);
}

TEST(OptionsByName, RestartOnlyChangesWaitAsPending)
{
    // An earlier test in the same process may have left the flag up.
    gRestartRequired = false;
    configTest::codeWatcher watcher;
    config c;
    c.setOptions({{"xfade", "5"}});
    // The typed getter shows the value in force, still 1, while the read by name below already
    // answers with the requested 5.
    EXPECT_EQ(c.xfade(), 1u);
    EXPECT_TRUE(gRestartRequired);
    EXPECT_EQ(c.getOptions({"xfade"}, keyValue), utf8("xfade=5;"));
    // two pending changes: withdrawing one leaves the flag up, withdrawing both takes it down
    c.setOptions({{"streamtitle", "Other"}});
    ASSERT_EQ(c.getOptions({"streamtitle"}, keyValue), utf8("streamtitle=Other;"));
    // A pending change is withdrawn by setting the option back to the value in force, here 1.
    c.setOptions({{"xfade", "1"}});
    EXPECT_EQ(c.getOptions({"xfade"}, keyValue), utf8("xfade=1;"));
    EXPECT_TRUE(gRestartRequired);
    c.setOptions({{"streamtitle", "N/A"}});
    EXPECT_FALSE(gRestartRequired);
    // a change that needs no restart leaves it down
    c.setOptions({{"shuffle", "0"}});
    EXPECT_FALSE(gRestartRequired);
    // an endpoint set since the start keeps it up, whatever is withdrawn
    c.setOptions({{"xfade", "5"}});
    c.setEndpointByName(configTest::playableEndpoint("extra"));
    // With xfade back at 1 no option is pending, so the endpoint alone can be holding the flag up.
    c.setOptions({{"xfade", "1"}});
    EXPECT_TRUE(gRestartRequired);
    // Looks back over the whole test: neither the pending options nor the applied change of
    // shuffle from 1 to 0 posts a code.
    EXPECT_TRUE(configTest::codeWatcher::codes().empty());
    gRestartRequired = false;
}

TEST(OptionsByName, RefusedRequestsChangeNothing)
{
    struct refusal {
        const char* name;
        config::textMap changes;
        const char* failure;
    };
    // The NUL case passes the length 3 explicitly; built from the bare literal, the string would
    // end at the NUL and be a harmless "a".
    const refusal cases[] = {
        {"unknown key after a good one", {{"adminport", "9000"}, {"zzz", "1"}}, "Unknown option zzz"},
        {"keys are case-sensitive", {{"Shuffle", "0"}}, "Unknown option Shuffle"},
        {"endpoint options are not standard", {{"bitrate", "128000"}}, "The option bitrate is not a standard option"},
        {"nor are the DJ options", {{"adminport", "9000"}, {"djlogin", "x"}},
         "The option djlogin is not a standard option"},
        {"nor capture", {{"capture", "1"}}, "The option capture is not a standard option"},
        {"a line feed in a value", {{"adminport", "9000"}, {"genre", "a\nlogfile=/etc/x"}},
         "Invalid character in value of genre"},
        {"a carriage return in a value", {{"xfade", "3\r"}}, "Invalid character in value of xfade"},
        {"a NUL in a value", {{"streamtitle", std::string("a\0b", 3)}}, "Invalid character in value of streamtitle"},
    };
    for (const refusal& t : cases) {
        SCOPED_TRACE(t.name);
        gRestartRequired = false;
        configTest::codeWatcher watcher;
        config c;
        EXPECT_EQ(failureText([&] { c.setOptions(t.changes); }), t.failure);
        // Several cases carry a good adminport of 9000 beside the bad pair. Reading 0 here shows
        // that one refused pair keeps the others from being applied.
        EXPECT_EQ(c.adminport(), 0);
        EXPECT_EQ(c.genre(), utf8("N/A"));
        // Read by name because a change waiting for a restart would show up here and not in the
        // typed getters.
        EXPECT_EQ(c.getOptions({"xfade", "streamtitle"}, keyValue), utf8("xfade=1;streamtitle=N/A;"));
        EXPECT_FALSE(gRestartRequired);
        EXPECT_TRUE(configTest::codeWatcher::codes().empty());
    }
}

TEST(OptionsByName, GetOptionsInRequestOrder)
{
    config c;
    c.setOptions({{"genre", "Jazz"}});
    // The answer follows the request: shuffle comes first although genre precedes it in the
    // alphabet.
    EXPECT_EQ(c.getOptions({"shuffle", "genre"}, keyValue), utf8("shuffle=1;genre=Jazz;"));
    EXPECT_EQ(failureText([&] { c.getOptions({"genre", "bitrate"}, keyValue); }),
              "The option bitrate is not a standard option");
    EXPECT_EQ(failureText([&] { c.getOptions({"Genre"}, keyValue); }), "Unknown option Genre");
}

TEST(OptionsByName, NotificationWithoutEventQueueIsDropped)
{
    testSupport::channelCapture log(configLog());
    config c;
    // No codeWatcher is declared in this test, so the posted code finds no queue. The option must
    // be applied all the same, leaving a single log line of type D.
    c.setOptions({{"adminport", "9100"}});
    EXPECT_EQ(c.adminport(), 9100);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, 'D');
}

TEST(OptionsByName, CaptureSwitchAndReset)
{
    configTest::tempFolder dir;
    const std::string server = dir.write("server.conf", "streamid_1=1\npassword=srv\n");
    config c;
    // The main file sets genre, holds a line without an equals sign and pulls in the server file;
    // the checks after resetAll look at the genre, the load messages and the endpoints in turn.
    c.loadAll(dir.write("main.conf", "genre=Rock\nbad\ninheritconfig=" + server + "\n"));
    {
        configTest::codeWatcher watcher;
        c.setCaptureOn();
        EXPECT_TRUE(c.capture());
        c.setCaptureOff();
        EXPECT_FALSE(c.capture());
        EXPECT_TRUE(configTest::codeWatcher::codes().empty());
    }
    c.setOptions({{"xfade", "3"}});
    c.resetAll();
    EXPECT_EQ(c.genre(), utf8("N/A"));
    EXPECT_TRUE(c.loadMessageList().empty());
    // The reset also drops the pending 3, which had not reached the typed value yet.
    EXPECT_EQ(c.getOptions({"xfade"}, keyValue), utf8("xfade=1;"));
    EXPECT_TRUE(c.getEndpoints().empty());
    // The path of the main file survives the reset, and the inherited file has not replaced it.
    EXPECT_EQ(c.configFileName(), utf8(dir.file("main.conf")));
    gRestartRequired = false;
}

} // namespace

namespace {

// Worker threads read options while the main thread loads, changes and resets them: every read sees a
// whole state (the race build checks the locking).
TEST(OptionsByName, ReadersDuringLoadsAndChanges)
{
    configTest::tempFolder dir;
    const std::string path = dir.write("main.conf", "genre=Loaded\npassword_1=a\noutprotocol_1=1\nbitrate_1=64000\n");
    configTest::codeWatcher watcher;
    config c;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                const utf8 genre = c.genre();
                EXPECT_TRUE(genre == utf8("Loaded") || genre == utf8("N/A")) << genre.toStdString();
                for (const endpointConfig& e : c.getEndpoints())
                    EXPECT_EQ(e.encoderSettings.bitrate, 64000);
                // The result is not used; the call makes this read overlap with the writes of
                // adminport below.
                c.adminport();
                ++reads;
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        c.loadAll(path);
        c.setOptions({{"adminport", std::to_string(9000 + i)}});
        c.resetAll();
    }
    // The 50 rounds may be over before the readers have run much, so the main thread waits for ten
    // reads before it stops them.
    while (reads < 10)
        std::this_thread::yield();
    done = true;
    for (std::thread& t : readers)
        t.join();
}

} // namespace
