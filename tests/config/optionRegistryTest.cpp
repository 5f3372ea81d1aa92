// The registry of options against an independently written table of every option, and the value conversions
// every kind applies.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/onChange.h"
#include "config/textTo.h"
#include "config/versionInfo.h"

namespace {

// What one option must look like in the registry before anything is loaded. compareRegistry finds
// the option by key and checks each of the other columns against its descriptor.
struct expectedOption {
    const char* key;
    const char* kind; // flag, integer, unsigned, port, protocol, long, real, text
    bool multi;
    // The default as valueToString writes it, not as it would stand in code: a flag is "0" or "1",
    // and the real 10.0 is "10".
    const char* defaultText;
    int group;
    bool restart;
    // A name from notificationsByName(), which turns it into the function the descriptor must
    // hold.
    const char* notification;
};

// Order does not matter, as rows are looked up by key, but the number of rows must equal the size
// of the registry. Keep the keys unique: a doubled row would make up the count for an option left
// out. Options may share a notification, as djport and djport2 do, and rows that need a restart
// all have "none".
const expectedOption kMainOptions[] = {
    {"inheritconfig", "text", false, "", 0, false, "none"},
    {"include", "text", false, "", 0, false, "none"},
    {"serverintrofile", "text", false, "", 0, false, "serverintrofile"},
    {"serverbackupfile", "text", false, "", 0, false, "serverbackupfile"},
    {"configrewrite", "flag", false, "0", 0, false, "none"},
    {"calendarfile", "text", false, "calendar.xml", 0, false, "none"},
    {"calendarrewrite", "flag", false, "1", 0, false, "none"},
    {"vuimagedirectory", "text", false, "vuimages/", 0, false, "vuimage"},
    {"vuimagesuffix", "text", false, "png", 0, false, "vuimage"},
    {"vuimagemimetype", "text", false, "image/png", 0, false, "vuimage"},
    {"adminport", "integer", false, "0", 0, false, "adminport"},
    {"adminpassword", "text", false, "plimty", 0, false, "none"},
    {"adminuser", "text", false, "admin", 0, false, "none"},
    {"applyreplaygain", "flag", false, "0", 0, false, "none"},
    {"defaultreplaygain", "real", false, "0", 0, false, "none"},
    {"djreplaygain", "real", false, "0", 0, false, "djreplaygain"},
    {"capturereplaygain", "real", false, "0", 0, false, "capturereplaygain"},
    {"calculatereplaygain", "flag", false, "0", 0, true, "none"},
    {"replaygainrunahead", "integer", false, "2", 0, true, "none"},
    {"replaygaintmpdir", "text", false, "/tmp/", 0, true, "none"},
    {"replaygaindontwrite", "flag", false, "0", 0, true, "none"},
    {"enhancereplaygain", "real", false, "6", 0, false, "none"},
    {"zintmetadatafudgefactor", "real", false, "0", 0, false, "none"},
    {"quelmarmetadatafudgefactor", "real", false, "0", 0, false, "none"},
    {"djport", "integer", false, "0", 0, false, "djport"},
    {"djport2", "integer", false, "0", 0, false, "djport"},
    {"djbroadcasts", "text", false, "/home/vandrel/uploads/recorded/", 0, false, "none"},
    {"djcapture", "flag", false, "1", 0, false, "none"},
    {"djfilepattern", "text", false, "_%Y_%m_%d_%H_%M_%S.", 0, false, "none"},
    {"djcipher", "text", false, "kwimpo", 0, false, "none"},
    {"flashpolicyserverport", "integer", false, "0", 0, false, "flashpolicyserverport"},
    {"flashpolicyfile", "text", false, "crossdomain.xml", 0, false, "flashpolicyfile"},
    {"flashpolicyserverdebug", "flag", false, "0", 0, false, "none"},
    {"autodumpsourcetime", "integer", false, "30", 0, false, "none"},
    {"capturedevice", "text", false, "", 0, false, "capture"},
    {"captureinput", "text", false, "", 0, false, "capture"},
    {"capturesamplerate", "integer", false, "44100", 0, false, "capture"},
    {"capturechannels", "integer", false, "2", 0, false, "capture"},
    {"capturedebug", "flag", false, "0", 0, false, "none"},
    {"archive", "text", false, "/export/home/vandrel/playlist/archived/", 0, true, "none"},
    {"playlists", "text", false, "/export/home/vandrel/playlist/", 0, true, "none"},
    {"xfade", "unsigned", false, "1", 0, true, "none"},
    {"xfadethreshold", "real", false, "10", 0, false, "none"},
    {"shuffle", "integer", false, "1", 0, false, "none"},
    {"streamtitle", "text", false, "N/A", 0, true, "none"},
    {"streamurl", "text", false, "http://www.example.com", 0, true, "none"},
    {"public", "integer", false, "0", 0, true, "none"},
    {"genre", "text", false, "N/A", 0, true, "none"},
    {"zup", "text", false, "N/A", 0, true, "none"},
    {"irc", "text", false, "N/A", 0, true, "none"},
    {"icq", "text", false, "N/A", 0, true, "none"},
    {"usemetadata", "flag", false, "1", 0, false, "none"},
    {"metadatapattern", "text", false, "*/%N.*", 0, false, "none"},
    {"displaymetadatapattern", "text", false, "%R[ - ]%N", 0, false, "none"},
    {"nextlookahead", "integer", false, "3", 0, false, "none"},
    {"shuffledebug", "flag", false, "0", 0, false, "none"},
    {"quelmardebug", "flag", false, "0", 0, false, "none"},
    {"zintdebug", "flag", false, "0", 0, false, "none"},
    {"gaindebug", "flag", false, "0", 0, false, "none"},
    {"playlistdebug", "flag", false, "0", 0, false, "none"},
    {"mp3encdebug", "flag", false, "0", 0, false, "none"},
    {"mp3decdebug", "flag", false, "0", 0, false, "none"},
    {"resamplerdebug", "flag", false, "0", 0, false, "none"},
    {"rgcalcdebug", "flag", false, "0", 0, false, "none"},
    {"calendardebug", "flag", false, "0", 0, false, "none"},
    {"apidebug", "flag", false, "0", 0, false, "none"},
    {"djdebug", "flag", false, "0", 0, false, "none"},
    {"fileconverterdebug", "flag", false, "0", 0, false, "none"},
    {"sourcerelaydebug", "flag", false, "0", 0, false, "none"},
    {"sourceandendpointmanagerdebug", "flag", false, "0", 0, false, "none"},
    {"log", "flag", false, "1", 0, true, "none"},
    {"screenlog", "flag", false, "1", 0, true, "none"},
    {"logfile", "text", false, "/tmp/vandrel.log", 0, true, "none"},
    {"serverport", "port", true, "8000", 1, true, "none"},
    {"password", "text", true, "kwimpo", 1, true, "none"},
    {"serverip", "text", true, "", 1, true, "none"},
    {"bitrate", "integer", true, "96000", 1, true, "none"},
    {"samplerate", "integer", true, "44100", 1, true, "none"},
    {"channels", "integer", true, "2", 1, true, "none"},
    {"encoder", "text", true, "aacp", 1, true, "none"},
    {"mp3quality", "integer", true, "0", 1, true, "none"},
    {"mp3mode", "integer", true, "0", 1, true, "none"},
    {"outprotocol", "protocol", true, "1", 1, true, "none"},
    {"endpointname", "text", true, "", 1, true, "none"},
    {"zintstreamid", "integer", true, "1", 1, true, "none"},
    {"zintuserid", "text", true, "", 1, true, "none"},
    {"zintauth", "text", true, "", 1, true, "none"},
    {"zintradiometadata", "integer", true, "0", 1, true, "none"},
    {"zintnewmetadata", "integer", true, "1", 1, true, "none"},
    {"playlistfile", "text", false, "", 2, true, "none"},
    {"playlistfilename", "text", true, "", 2, true, "none"},
    {"playlistfilepath", "text", true, "", 2, true, "none"},
    {"djlogin", "text", true, "dj", 2, true, "none"},
    {"djpassword", "text", true, "brask", 2, true, "none"},
    {"djpriority", "integer", true, "1", 2, true, "none"},
    {"capture", "flag", false, "0", 2, true, "none"},
    {"timemultiplier", "integer", false, "1", 2, true, "none"},
};

// The server file has a registry of its own because keys overlap with different meanings: password
// is a single option with an empty default here, but one value per instance with a non-empty
// default in the main table.
const expectedOption kServerOptions[] = {
    {"portbase", "integer", false, "8000", 1, false, "none"},
    {"password", "text", false, "", 1, false, "none"},
    {"streamid", "long", true, "1", 1, false, "none"},
    {"streampassword", "text", true, "", 1, false, "none"},
    {"zintcipherkey", "text", false, "kwimpo", 1, false, "none"},
    {"srcip", "text", false, "", 1, false, "none"},
    {"yp2", "flag", false, "1", 1, false, "none"},
};

// Lets the tables name a notification as text. A new notification function needs an entry here
// before a row can use it, since the lookup with at() throws for an unknown name.
const std::map<std::string, optionDescriptor::notifyFn>& notificationsByName()
{
    // Built on the first call and kept, so the returned reference stays valid for the whole run.
    static const std::map<std::string, optionDescriptor::notifyFn> names = {
        {"none", onChange::none},
        {"serverintrofile", onChange::serverintrofile},
        {"serverbackupfile", onChange::serverbackupfile},
        {"capture", onChange::capture},
        {"capturereplaygain", onChange::capturereplaygain},
        {"djreplaygain", onChange::djreplaygain},
        {"vuimage", onChange::vuimage},
        {"djport", onChange::djport},
        {"adminport", onChange::adminport},
        {"flashpolicyserverport", onChange::flashpolicyserverport},
        {"flashpolicyfile", onChange::flashpolicyfile},
    };
    return names;
}

// What the conversions show of a kind: protocol numbers and the 64-bit stream id read texts as integers do.
std::string observableKind(const std::string& kind)
{
    // The tables still tell the three kinds apart, but the comparison treats them as one: a row
    // saying "long" is satisfied by any option that probes as "integer".
    return kind == "protocol" || kind == "long" ? "integer" : kind;
}

// Tells the kind from how an option converts three probe texts, on an option of its own config object.
std::string probeKind(const uniString::utf8& key, bool server)
{
    // Stores one probe and returns the value read back as text. Each call makes a new config, so
    // no probe sees what an earlier one stored. Index 1 suits both sorts of option: a single
    // option ignores it, a multiple one gets an instance 1. The result is a std::string of its own
    // and outlives the config.
    auto stored = [&](const char* probe) {
        config c;
        const optionDescriptor& d = (server ? c.serverOptionRegistry() : c.optionRegistry()).at(key);
        d.assignFromString(c, 1, probe);
        return d.valueToString(c, 1).toStdString();
    };
    // Must come first. A text option returns every probe unchanged, so it would also give back
    // "1.5" and pass for a real further down. Numeric kinds turn "abc" into 0.
    if (stored("abc") == "abc")
        return "text";
    const std::string minusOne = stored("-1");
    // A flag keeps only whether the number is non-zero, so -1 comes back as 1.
    if (minusOne == "1")
        return "flag";
    // -1 wrapped to 32 bits without a sign: 2^32 - 1.
    if (minusOne == "4294967295")
        return "unsigned";
    // -1 wrapped to 16 bits without a sign: 2^16 - 1 = 65535.
    if (minusOne == "65535")
        return "port";
    // Only a real keeps the fraction; an integer stops reading at the point and stores 1.
    if (stored("1.5") == "1.5")
        return "real";
    return "integer";
}

// Checks one registry against the rows from begin up to end. The config must be untouched, because
// the values and instance counts are compared with the defaults.
void compareRegistry(const config& c, const config::optionMap_t& registry, const expectedOption* begin,
                     const expectedOption* end, bool server)
{
    // A failed ASSERT leaves only this function, so the caller still goes on to compare its other
    // registry.
    ASSERT_EQ(registry.size(), static_cast<std::size_t>(end - begin));
    for (const expectedOption* row = begin; row != end; ++row) {
        SCOPED_TRACE(row->key);
        auto found = registry.find(row->key);
        // Stops before the missing entry would be dereferenced; the trace above names the key.
        ASSERT_NE(found, registry.end());
        const optionDescriptor& d = found->second;
        EXPECT_EQ(d.isMultiInstance(c), row->multi);
        EXPECT_EQ(d.defaultAsString(c).toStdString(), row->defaultText);
        // A multiple option has no instance yet, so reading index 0 must fall back to the default.
        EXPECT_EQ(d.valueToString(c, 0).toStdString(), row->defaultText);
        // A single option always counts as one instance; a multiple one starts with none and grows
        // when it is assigned.
        EXPECT_EQ(d.instanceCount(c), row->multi ? 0u : 1u);
        EXPECT_EQ(d.group, row->group);
        EXPECT_EQ(d.restartRequired, row->restart ? 1 : 0);
        EXPECT_EQ(d.onChange, notificationsByName().at(row->notification));
        // The probes run on config objects of their own, so c keeps its defaults for the rows that
        // follow.
        EXPECT_EQ(probeKind(row->key, server), observableKind(row->kind));
    }
}

// The last argument has to match the registry passed: it tells probeKind which registry to look
// the key up in, and password, for example, exists in both.
TEST(OptionRegistry, EveryOptionMatchesTheTable)
{
    config c;
    compareRegistry(c, c.optionRegistry(), std::begin(kMainOptions), std::end(kMainOptions), false);
    compareRegistry(c, c.serverOptionRegistry(), std::begin(kServerOptions), std::end(kServerOptions), true);
}

// Reads defaults through the typed accessors, where the table test reads them as text through the
// descriptors.
TEST(OptionRegistry, AccessorsReturnDefaultsBeforeLoading)
{
    config c;
    EXPECT_EQ(c.xfade(), 1u);
    EXPECT_DOUBLE_EQ(c.xfadethreshold(), 10.0);
    EXPECT_DOUBLE_EQ(c.enhancereplaygain(), 6.0);
    EXPECT_EQ(c.logfile(), uniString::utf8("/tmp/vandrel.log"));
    EXPECT_EQ(c.djlogin(0), uniString::utf8("dj"));
    // No instance 17 exists; an index past the stored values reads the default instead of failing.
    EXPECT_EQ(c.djlogin(17), uniString::utf8("dj"));
    EXPECT_EQ(c.serverport(3), 8000);
    EXPECT_EQ(c.outprotocol(1), 1);
    EXPECT_EQ(c.public_(), 0);
    EXPECT_TRUE(c.log());
    EXPECT_TRUE(c.calendarrewrite());
    // One endpoint slot is reported even though no option has an instance yet.
    EXPECT_EQ(c.endpointSlotCount(), 1u);
    EXPECT_TRUE(c.configFileName().empty());
}

// Text conversions of every kind through the descriptors, and what the accessors then read.
TEST(OptionRegistry, ConversionsFollowTheKindRules)
{
    struct conversion {
        const char* key;
        // Selects the instance of a multiple option; for single options its value makes no
        // difference.
        uint64_t index;
        const char* text;
        const char* stored; // the value as text afterwards
    };
    // Numbers are read from the start of the text up to the first character that does not fit, so
    // "12abc" gives 12 and "abc" gives 0. Flags follow the same rule, which is why "yes" and
    // "true" are off and "2" is on. A port keeps 16 bits: 70000 - 65536 = 4464, while 40000 fits
    // unchanged. Reals are written with six significant digits, so 1234567 becomes 1.23457e+06.
    // Text keeps its blanks.
    const conversion cases[] = {
        {"applyreplaygain", 0, "yes", "0"},
        {"applyreplaygain", 0, "true", "0"},
        {"applyreplaygain", 0, "2", "1"},
        {"applyreplaygain", 0, "", "0"},
        {"adminport", 0, "12abc", "12"},
        {"adminport", 0, "abc", "0"},
        {"adminport", 0, "  -7", "-7"},
        {"serverport", 1, "70000", "4464"},
        {"serverport", 1, "40000", "40000"},
        {"xfade", 0, "-1", "4294967295"},
        {"xfadethreshold", 0, "2.5s", "2.5"},
        {"xfadethreshold", 0, "x", "0"},
        {"enhancereplaygain", 0, "1234567", "1.23457e+06"},
        {"genre", 0, "  Rock  ", "  Rock  "},
        {"outprotocol", 2, "3", "3"},
    };
    for (const conversion& t : cases) {
        SCOPED_TRACE(std::string(t.key) + "=" + t.text);
        // New for every row, so repeated keys such as applyreplaygain start from the default each
        // time.
        config c;
        const optionDescriptor& d = c.optionRegistry().at(t.key);
        d.assignFromString(c, t.index, t.text);
        EXPECT_EQ(d.valueToString(c, t.index).toStdString(), t.stored);
    }

    // The loop above sees values only as text. These checks read the wrapped results through the
    // accessors, to show that the stored number itself is 4464 or 4294967295.
    config c;
    const config::optionMap_t& options = c.optionRegistry();
    options.at("serverport").assignFromString(c, 1, "70000");
    EXPECT_EQ(c.serverport(1), 4464);
    options.at("xfade").assignFromString(c, 0, "-1");
    EXPECT_EQ(c.xfade(), 4294967295u);
}

// Shows how a multiple option grows on assignment, and that an instance filled in on the way is
// told apart from one that was really set.
TEST(OptionRegistry, InstancesGrowWithDefaultsAndRecordWhatWasSet)
{
    config c;
    const config::optionMap_t& options = c.optionRegistry();
    // a single option ignores the index
    options.at("log").assignFromString(c, 7, "0");
    EXPECT_FALSE(c.log());
    // Assigning with index 7 must change the one value without creating further instances.
    EXPECT_EQ(options.at("log").instanceCount(c), 1u);

    // Assigning instance 3 of an empty option creates instances 0 to 3, hence a count of 4; 0 to 2
    // are filled with the default 96000.
    options.at("bitrate").assignFromString(c, 3, "128000");
    EXPECT_EQ(options.at("bitrate").instanceCount(c), 4u);
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(c.bitrate(i), 96000);
    EXPECT_EQ(c.bitrate(3), 128000);
    // Past the four instances, so this is the default again and not the last value assigned.
    EXPECT_EQ(c.bitrate(5), 96000);

    options.at("password").assignFromString(c, 3, "");
    // An empty text still counts as set. This separates a password deliberately left empty from
    // one that was never given.
    EXPECT_TRUE(c.passwordIsSet(3));
    // Instance 1 exists only because instance 3 was assigned, so it holds the default and must not
    // be reported as set.
    EXPECT_FALSE(c.passwordIsSet(1));
    EXPECT_FALSE(c.passwordIsSet(0));
    // The reset has to drop the record of what was set along with the values; otherwise instance 3
    // would still be reported as set with no instance left.
    options.at("password").reset(c);
    EXPECT_FALSE(c.passwordIsSet(3));
    EXPECT_EQ(options.at("password").instanceCount(c), 0u);
}

// The conversion function on its own, without a descriptor or config: trailing text such as " Hz"
// is ignored and an empty text gives 0.
TEST(OptionRegistry, TextToValue)
{
    EXPECT_TRUE(textTo<bool>("2"));
    EXPECT_FALSE(textTo<bool>("yes"));
    EXPECT_EQ(textTo<unsigned>("-1"), 4294967295u);
    EXPECT_EQ(textTo<int>("42 Hz"), 42);
    EXPECT_EQ(textTo<int>(""), 0);
}

TEST(OptionRegistry, VersionAndServiceName)
{
    EXPECT_EQ(versionString(), uniString::utf8("2.0.0.48"));
    // Compares addresses: every call must return a reference to the same object, not a new one.
    EXPECT_EQ(&versionString(), &versionString());
    EXPECT_EQ(serviceName(), uniString::utf8("vandrel"));
}

} // namespace
