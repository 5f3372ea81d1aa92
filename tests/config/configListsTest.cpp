// Endpoint, DJ and playlist records from the numbered options, and the endpoint edits.

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "config/config.h"
#include "configTestSupport.h"

namespace {

using uniString::utf8;

// Walks the records getEndpoints() builds, in slot order, so one comparison with its result checks
// which slots count as endpoints, what they are called and how they are ordered.
std::vector<std::string> endpointNames(const config& c)
{
    std::vector<std::string> names;
    for (const endpointConfig& e : c.getEndpoints())
        names.push_back(e.name.toStdString());
    return names;
}

// write() puts the folder's path in place of {dir} and returns the file's path for loadAll(). The
// result of loadAll() is dropped, so a failed load shows up in the expectations that follow.
void loadText(config& c, const configTest::tempFolder& dir, const std::string& text)
{
    c.loadAll(dir.write("main.conf", text));
}

TEST(ConfigLists, WhichEndpointsExist)
{
    struct endpointCase {
        const char* file;
        std::vector<std::string> names;
    };
    // The rows fit one rule: a slot is an endpoint when its password was given and its number is
    // below the instance count of outprotocol. In the third row outprotocol_2 makes that count 3,
    // so slots 1 and 2 exist and password_3 is left out. An empty password still counts as given,
    // as the last row shows.
    const endpointCase cases[] = {
        {"password_1=a\npassword_2=b\noutprotocol_2=1\n", {"endpoint1", "endpoint2"}},
        {"password_1=a\npassword_2=b\n", {}},
        {"password_1=a\npassword_2=b\npassword_3=c\noutprotocol_2=1\n", {"endpoint1", "endpoint2"}},
        {"password_2=b\noutprotocol_3=1\nendpointname_3=x\n", {"endpoint2"}},
        {"password_1=\noutprotocol_1=2\nendpointname_1=Main\n", {"Main"}},
    };
    for (const endpointCase& t : cases) {
        SCOPED_TRACE(t.file);
        configTest::tempFolder dir;
        config c;
        loadText(c, dir, t.file);
        EXPECT_EQ(endpointNames(c), t.names);
        // getEndpointMap() fills a vector of the caller's and must find as many endpoints as the
        // list does.
        std::vector<endpointConfig> asVector;
        c.getEndpointMap(asVector);
        EXPECT_EQ(asVector.size(), t.names.size());
    }
}

TEST(ConfigLists, EndpointRecordCarriesEveryField)
{
    configTest::tempFolder dir;
    config c;
    loadText(c, dir,
             "password_1=pw\noutprotocol_1=3\nendpointname_1=Main\nencoder_1=mp3\nbitrate_1=128000\n"
             "samplerate_1=48000\nchannels_1=1\nmp3quality_1=2\nmp3mode_1=3\nserverip_1=10.1.1.1\n"
             "serverport_1=8123\nzintstreamid_1=7\nzintuserid_1=u\nzintauth_1=au\nzintradiometadata_1=1\n"
             "zintnewmetadata_1=0\n");
    // The list is kept in a local because the reference below points into it.
    const std::list<endpointConfig> endpoints = c.getEndpoints();
    // front() on an empty list is undefined, so the test stops here if the count is wrong.
    ASSERT_EQ(endpoints.size(), 1u);
    const endpointConfig& e = endpoints.front();
    EXPECT_EQ(e.name, utf8("Main"));
    EXPECT_EQ(e.encoderSettings.encoder, utf8("mp3"));
    EXPECT_EQ(e.encoderSettings.bitrate, 128000);
    EXPECT_EQ(e.encoderSettings.samplerate, 48000);
    EXPECT_EQ(e.encoderSettings.channels, 1);
    EXPECT_EQ(e.encoderSettings.mp3quality, 2);
    EXPECT_EQ(e.encoderSettings.mp3mode, 3);
    EXPECT_EQ(e.outputSettings.outprotocol, 3);
    EXPECT_EQ(e.outputSettings.serverip, utf8("10.1.1.1"));
    EXPECT_EQ(e.outputSettings.serverport, 8123);
    EXPECT_EQ(e.outputSettings.password, utf8("pw"));
    EXPECT_EQ(e.outputSettings.zintstreamid, 7);
    EXPECT_EQ(e.outputSettings.zintuserid, utf8("u"));
    EXPECT_EQ(e.outputSettings.zintauth, utf8("au"));
    // The two metadata flags get opposite values, so a mix-up between them would fail.
    EXPECT_TRUE(e.outputSettings.zintradiometadata);
    EXPECT_FALSE(e.outputSettings.zintnewmetadata);
}

// Builds records that differ just in name and bitrate, so the tests can tell by the bitrate which
// record ended up in which slot.
endpointConfig namedEndpoint(const char* name, int bitrate)
{
    endpointConfig e;
    e.name = name;
    e.encoderSettings.encoder = "mp3";
    e.encoderSettings.bitrate = bitrate;
    e.encoderSettings.samplerate = 44100;
    e.encoderSettings.channels = 2;
    e.outputSettings.outprotocol = 1;
    e.outputSettings.serverport = 8000;
    e.outputSettings.password = "pw";
    return e;
}

TEST(ConfigLists, SetEndpointByName)
{
    // The flag is global and may still be set from earlier, so it is cleared to prove that the
    // call below raises it.
    gRestartRequired = false;
    config c;
    c.setEndpointByName(namedEndpoint("first", 64000));
    EXPECT_EQ(endpointNames(c), (std::vector<std::string>{"first"}));
    EXPECT_TRUE(gRestartRequired);
    c.setEndpointByName(namedEndpoint("second", 96000));
    c.setEndpointByName(namedEndpoint("third", 96000));
    // Instance 0 is counted although endpoints start at 1, so three endpoints give 4.
    EXPECT_EQ(c.endpointSlotCount(), 4u);
    // A known name updates its own slot: slot 2 goes from 96000 to 32000, while the order and the
    // number of endpoints stay.
    c.setEndpointByName(namedEndpoint("second", 32000));
    EXPECT_EQ(endpointNames(c), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(c.bitrate(2), 32000);

    // A line feed inside a value would begin a second option line in the written file, here a
    // logfile setting, so the setter has to refuse the record.
    endpointConfig bad = namedEndpoint("fourth", 1);
    bad.outputSettings.password = "pw\nlogfile=/etc/passwd";
    try {
        c.setEndpointByName(bad);
        ADD_FAILURE() << "a line feed was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid character in value of password");
    }
    // The refused record must leave no slot behind, not even a partly filled one.
    EXPECT_EQ(c.endpointSlotCount(), 4u);
    gRestartRequired = false;
}

TEST(ConfigLists, DeleteEndpointMovesLaterSlotsDown)
{
    gRestartRequired = false;
    config c;
    c.setEndpointByName(namedEndpoint("a", 1000));
    c.setEndpointByName(namedEndpoint("b", 2000));
    c.setEndpointByName(namedEndpoint("c", 3000));
    // Adding the endpoints raised the flag; it is cleared so the two refused deletions can be seen
    // to leave it alone.
    gRestartRequired = false;
    endpointConfig removed;
    // Slot 0 is no endpoint, so the name its number would give finds nothing, just like an unknown
    // name.
    EXPECT_FALSE(c.deleteEndpoint("endpoint0", removed));
    EXPECT_FALSE(c.deleteEndpoint("zzz", removed));
    EXPECT_FALSE(gRestartRequired);
    ASSERT_TRUE(c.deleteEndpoint("a", removed));
    EXPECT_EQ(removed.name, utf8("a"));
    EXPECT_EQ(removed.encoderSettings.bitrate, 1000);
    EXPECT_TRUE(gRestartRequired);
    EXPECT_EQ(endpointNames(c), (std::vector<std::string>{"b", "c"}));
    // Deleting slot 1 moves b from 2 to 1 and c from 3 to 2, each with its own bitrate, and the
    // count drops from 4 to 3.
    EXPECT_EQ(c.bitrate(1), 2000);
    EXPECT_EQ(c.bitrate(2), 3000);
    EXPECT_EQ(c.endpointSlotCount(), 3u);
    gRestartRequired = false;
}

// A gap in the numbering moves down as a gap: never an endpoint with zero rates.
TEST(ConfigLists, DeleteEndpointKeepsGapsAbsent)
{
    configTest::tempFolder dir;
    config c;
    // Slot 2 has a protocol but no password, which makes it the gap between two endpoints.
    loadText(c, dir, "password_1=a\noutprotocol_1=1\noutprotocol_2=1\npassword_3=c\noutprotocol_3=1\nbitrate_3=56000\n");
    ASSERT_EQ(endpointNames(c), (std::vector<std::string>{"endpoint1", "endpoint3"}));
    endpointConfig removed;
    ASSERT_TRUE(c.deleteEndpoint("endpoint1", removed));
    // The gap is now slot 1. Its getters must fall back to the defaults 96000 and 44100 instead of
    // giving zeros.
    EXPECT_FALSE(c.passwordIsSet(1));
    EXPECT_EQ(c.bitrate(1), 96000);
    EXPECT_EQ(c.samplerate(1), 44100);
    // The generated name travels with the record: the endpoint now in slot 2 is still called
    // endpoint3.
    EXPECT_EQ(endpointNames(c), (std::vector<std::string>{"endpoint3"}));
    EXPECT_EQ(c.bitrate(2), 56000);
    gRestartRequired = false;
}

TEST(ConfigLists, DjAccounts)
{
    struct djCase {
        const char* file;
        std::vector<std::string> expected; // name:password:priority
    };
    // A slot without a login is skipped, so bob in slot 2 is the sole account of the first row. A
    // missing password becomes brask and a missing priority 1. When two slots share a login, the
    // later one wins, which gives priority 9 in the last row.
    const djCase cases[] = {
        {"djlogin_2=bob\ndjpassword_2=pw\n", {"bob:pw:1"}},
        {"genre=x\n", {}},
        {"djlogin_1=anna\ndjpassword_1=a\ndjpriority_1=5\ndjlogin_3=bob\n", {"anna:a:5", "bob:brask:1"}},
        {"djlogin_1=same\ndjpriority_1=1\ndjlogin_2=same\ndjpriority_2=9\n", {"same:brask:9"}},
    };
    for (const djCase& t : cases) {
        SCOPED_TRACE(t.file);
        configTest::tempFolder dir;
        config c;
        loadText(c, dir, t.file);
        std::vector<std::string> accounts;
        for (const auto& entry : c.getDJs()) {
            EXPECT_EQ(entry.first, entry.second.name);
            // The option file has no ban time, so a loaded account starts with 0.
            EXPECT_EQ(entry.second.banUntil, 0);
            accounts.push_back(entry.second.name.toStdString() + ":" + entry.second.password.toStdString() + ":" +
                               std::to_string(entry.second.priority));
        }
        EXPECT_EQ(accounts, t.expected);
    }
}

TEST(ConfigLists, Playlists)
{
    struct playlistCase {
        const char* file;
        std::vector<std::string> expected; // name=path
    };
    // A name without a path gives no playlist, and a list that starts at number 2 gives nothing,
    // unlike the DJ accounts. The last row shows that entries come out in name order, not file
    // order, and that backslashes in paths turn into slashes.
    const playlistCase cases[] = {
        {"playlistfilename_1=a\nplaylistfilepath_1=/p/a.lst\nplaylistfilename_2=b\n", {"a=/p/a.lst"}},
        {"playlistfilename_2=b\nplaylistfilepath_2=/p/b.lst\n", {}},
        {"playlistfilename_1=z\nplaylistfilepath_1=/z\nplaylistfilename_2=m\nplaylistfilepath_2=C:\\m\n",
         {"m=C:/m", "z=/z"}},
    };
    for (const playlistCase& t : cases) {
        SCOPED_TRACE(t.file);
        configTest::tempFolder dir;
        config c;
        loadText(c, dir, t.file);
        std::vector<std::string> playlists;
        for (const auto& entry : c.getPlaylists())
            playlists.push_back(entry.first.toStdString() + "=" + entry.second.toStdString());
        EXPECT_EQ(playlists, t.expected);
    }
}

TEST(ConfigLists, LoggingSwitches)
{
    struct loggingCase {
        const char* file;
        const char* logFile;
        bool screen;
    };
    // screenlog is on unless switched off, while log=0 overrules both outputs: the last row has a
    // log file and screenlog=1 and still logs nowhere.
    const loggingCase cases[] = {
        {"logfile=/var/log/v.log\n", "/var/log/v.log", true},
        {"logfile=/var/log/v.log\nscreenlog=0\n", "/var/log/v.log", false},
        {"logfile=/var/log/v.log\nlog=0\nscreenlog=1\n", "", false},
    };
    for (const loggingCase& t : cases) {
        SCOPED_TRACE(t.file);
        configTest::tempFolder dir;
        config c;
        loadText(c, dir, t.file);
        EXPECT_EQ(c.logFileIfEnabled(), utf8(t.logFile));
        EXPECT_EQ(c.screenLogEnabled(), t.screen);
    }
    EXPECT_TRUE(config::emptyString().empty());
}

} // namespace
