// The inherited streaming-server file: endpoints derived per stream id, the cipher key, and the logging fix-up.

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "config/config.h"
#include "configTestSupport.h"

namespace {

using uniString::utf8;

// One expected endpoint of a row. DerivationTable compares it with the endpoint at the same
// position in getEndpoints(), so the order of these rows in a case is part of what is checked. The
// instance is tested through the endpoint's name: 2 means "endpoint2".
struct derivedEndpoint {
    uint64_t instance;
    int port;
    const char* password;
    int protocol;
    const char* authentication;
    const char* address;
    int streamId;
};

// One row of the derivation table: the texts of the two files to load and everything the load must
// produce. Rows without messages demand that the load leaves none.
struct inheritCase {
    const char* name;
    std::string mainFile; // {server} names the server file
    std::string serverFile;
    std::vector<derivedEndpoint> endpoints;
    std::vector<std::string> messages;
    // Further assertions on the loaded config, for values that are not part of an endpoint; null
    // when the row has none.
    std::function<void(config&)> check;
};

// Protocol 3 is expected only where a stream id is declared and yp2 is on. Since yp2 defaults to
// 1, rows that leave it out but set a stream id expect 3 too; without a stream id the protocol is
// 1 even with yp2=1. A row without portbase expects the server default 8000.
std::vector<inheritCase> inheritCases()
{
    // Only stream 1 has its own password, so the two rows built on this text show both outcomes:
    // authentication "s1" for stream 1, and the server's password "srv" as the fallback for stream
    // 2.
    const std::string twoStreams = "portbase=8000\npassword=srv\nstreamid_1=1\nstreampassword_1=s1\nstreamid_2=2\n";
    return {
        {"one endpoint per stream, framed 2.1 when yp2 is on",
         "inheritconfig={server}\n",
         twoStreams + "yp2=1\n",
         {{1, 8000, "srv", 3, "s1", "", 1}, {2, 8000, "srv", 3, "srv", "", 2}},
         {},
         nullptr},
        {"version 1 when yp2 is off",
         "inheritconfig={server}\n",
         twoStreams + "yp2=0\n",
         {{1, 8000, "srv", 1, "s1", "", 1}, {2, 8000, "srv", 1, "srv", "", 2}},
         {},
         nullptr},
        {"no stream id gives endpoint 1 with version 1 and no authentication",
         "inheritconfig={server}\n",
         "portbase=9000\npassword=p\nyp2=1\nsrcip=ANY\n",
         {{1, 9000, "p", 1, "", "", 1}},
         {},
         nullptr},
        {"the source address is trimmed and lower-cased",
         "inheritconfig={server}\n",
         "srcip=  10.0.0.1  \n",
         {{1, 8000, "", 1, "", "10.0.0.1", 1}},
         {},
         nullptr},
        {"the main file keeps its encoder settings, the server decides the output",
         "bitrate_1=64000\npassword_1=mine\nserverport_1=1234\ninheritconfig={server}\n",
         "portbase=8100\npassword=theirs\nstreamid_1=1\n",
         {{1, 8100, "theirs", 3, "theirs", "", 1}},
         {},
         [](config& c) { EXPECT_EQ(c.bitrate(1), 64000); }},
        {"the server's cipher key becomes the DJ cipher",
         "djcipher=main\ninheritconfig={server}\n",
         "zintcipherkey=serverkey\nstreamid_1=1\n",
         {{1, 8000, "", 3, "", "", 1}},
         {},
         [](config& c) { EXPECT_EQ(c.djcipher(), utf8("serverkey")); }},
        {"without a cipher key the built-in default is taken",
         "djcipher=main\ninheritconfig={server}\n",
         "streamid_1=1\n",
         {{1, 8000, "", 3, "", "", 1}},
         {},
         [](config& c) { EXPECT_EQ(c.djcipher(), utf8("kwimpo")); }},
        {"other keys and lines without '=' are ignored silently",
         "inheritconfig={server}\n",
         "; comment\nmaxuser=32\nnonsense line\nstreamid_0=1\n",
         {{1, 8000, "", 3, "", "", 1}},
         {},
         nullptr},
        // each element v of the id list stands for the stream whose id is streamid_v; only that id is capped
        {"a stream id above 1024 is refused; the element 5000 itself only indexes",
         "inheritconfig={server}\n",
         "streamid_1=5000\n",
         // element 0 (1) gives the id streamid_1 = 5000; element 1 (5000) indexes past the list: id 1
         {{1, 8000, "", 3, "", "", 1}},
         {"[CONFIG] Stream id 5000 too large in `{server}' (at most 1024)"},
         nullptr},
        {"a negative stream id names no endpoint and is not too large",
         "inheritconfig={server}\n",
         "streamid_1=-4\nstreamid_2=2\n",
         {{1, 8000, "", 3, "", "", 1}, {2, 8000, "", 3, "", "", 2}},
         {},
         nullptr},
        {"an instance number above 1024 is no stream id",
         "inheritconfig={server}\n",
         "streamid_2=2\nstreamid_1500=2\nstreampassword_1500=x\n",
         {{1, 8000, "", 3, "", "", 1}, {2, 8000, "", 3, "", "", 2}},
         {},
         nullptr},
        {"instance numbers of the server file are capped",
         "inheritconfig={server}\n",
         "streamid_65537=1\nstreamid_65536=1\n",
         {{1, 8000, "", 3, "", "", 1}},
         {"[CONFIG] Instance number too large in `{server}'"},
         nullptr},
        {"portbase outside 1 to 65534 is refused; a value with CR is skipped",
         "inheritconfig={server}\n",
         "portbase=65534\nportbase=65535\npassword=a\rb\nstreamid_1=1\n",
         {{1, 65534, "", 3, "", "", 1}},
         {"[CONFIG] Value out of range in `{server}': portbase must be 1 to 65534, not 65535"},
         nullptr},
        {"a missing server file leaves the main file's values",
         "djcipher=main\npassword_1=mine\noutprotocol_1=2\ninheritconfig={dir}/absent.conf\n",
         "",
         {{1, 8000, "mine", 2, "", "", 1}},
         {"[CONFIG] Could not find `{dir}/absent.conf' - loading will be aborted"},
         [](config& c) { EXPECT_EQ(c.djcipher(), utf8("main")); }},
    };
}

// Each row gets its own folder and config object, so nothing loaded for one row can reach the
// next.
TEST(InheritedServerFile, DerivationTable)
{
    for (const inheritCase& t : inheritCases()) {
        SCOPED_TRACE(t.name);
        configTest::tempFolder dir;
        // The server file is written first because its path has to go into the main file's text.
        // The row with the missing file writes an empty one that its main file never refers to.
        const std::string server = dir.write("server.conf", t.serverFile);
        std::string mainText = t.mainFile;
        // Replaces the placeholder, 8 characters long, until none is left. The loop ends only
        // because the path put in does not contain the placeholder itself.
        for (std::size_t at; (at = mainText.find("{server}")) != std::string::npos;)
            mainText.replace(at, 8, server);
        config c;
        // Holds for the row with the missing server file as well: the load must still succeed,
        // with the problem reported only as a message. A failure here ends the whole test,
        // including the rows not yet run.
        ASSERT_TRUE(c.loadAll(dir.write("main.conf", mainText)));

        std::list<std::string> expectedMessages;
        // Copied by value because the placeholders are replaced in place and the table rows are
        // const.
        for (std::string m : t.messages) {
            for (std::size_t at; (at = m.find("{server}")) != std::string::npos;)
                m.replace(at, 8, server);
            expectedMessages.push_back(dir.expand(m));
        }
        std::list<std::string> messages;
        for (const utf8& m : c.loadMessageList())
            messages.push_back(m.toStdString());
        // Compares count, order and wording together, so an additional message fails the row just
        // as a missing one does.
        EXPECT_EQ(messages, expectedMessages);

        const std::list<endpointConfig> endpoints = c.getEndpoints();
        // Has to stop the test on a mismatch: the loop below advances e once per expected row
        // without looking for the end of the list.
        ASSERT_EQ(endpoints.size(), t.endpoints.size());
        auto e = endpoints.begin();
        for (const derivedEndpoint& d : t.endpoints) {
            SCOPED_TRACE(d.instance);
            EXPECT_EQ(e->name, utf8("endpoint" + std::to_string(d.instance)));
            EXPECT_EQ(e->outputSettings.serverport, d.port);
            EXPECT_EQ(e->outputSettings.password, utf8(d.password));
            EXPECT_EQ(e->outputSettings.outprotocol, d.protocol);
            EXPECT_EQ(e->outputSettings.zintauth, utf8(d.authentication));
            EXPECT_EQ(e->outputSettings.serverip, utf8(d.address));
            EXPECT_EQ(e->outputSettings.zintstreamid, d.streamId);
            ++e;
        }
        // Calling an empty std::function throws, so rows with a null check must be skipped.
        if (t.check)
            t.check(c);
    }
}

// After an in-process restart the server file is read afresh: a stream it no longer declares is not derived.
TEST(InheritedServerFile, ReloadForgetsRemovedStreams)
{
    configTest::tempFolder dir;
    const std::string server = dir.write("server.conf", "streamid_1=1\nstreamid_2=2\n");
    // The main file is written once and names the server file by path, so rewriting the server
    // file later changes the outcome without touching this one.
    const std::string mainFile = dir.write("main.conf", "inheritconfig=" + server + "\n");
    config c;
    c.loadAll(mainFile);
    EXPECT_EQ(c.getEndpoints().size(), 2u);
    // The same object is reused on purpose: the reset followed by a second load is the sequence
    // under test, whereas a new config could not show leftovers of stream 2.
    c.resetAll();
    dir.write("server.conf", "streamid_1=1\n");
    c.loadAll(mainFile);
    EXPECT_EQ(c.getEndpoints().size(), 1u);
}

// Checks how log and logfile together decide whether logging is on after a load.
TEST(InheritedServerFile, LoggingFixUp)
{
    struct loggingCase {
        const char* mainFile; // null: the main file does not exist
        bool log;
    };
    // An empty logfile, /dev/null or "none" in either case shown turns logging off. log=0 counts
    // only together with a logfile line: alone it leaves logging on, with /var/log/x.log it turns
    // it off. With no main file at all logging stays on.
    const loggingCase cases[] = {
        {"logfile=none\n", false},
        {"logfile=NONE\n", false},
        {"logfile=/dev/null\n", false},
        {"logfile=\n", false},
        {"log=0\n", true},
        {"log=0\nlogfile=/var/log/x.log\n", false},
        {"logfile=/var/log/x.log\n", true},
        {nullptr, true},
    };
    for (const loggingCase& t : cases) {
        SCOPED_TRACE(t.mainFile ? t.mainFile : "(no main file)");
        configTest::tempFolder dir;
        config c;
        // For the null row only a path is formed and no file is written. The result of the load is
        // not asserted, since the table covers both an existing and an absent main file.
        c.loadAll(t.mainFile ? dir.write("main.conf", t.mainFile) : dir.file("main.conf"));
        EXPECT_EQ(c.log(), t.log);
        // The file name must be empty exactly when logging is off, so the two accessors cannot
        // disagree.
        EXPECT_EQ(c.logFileIfEnabled().empty(), !t.log);
    }
}

} // namespace
