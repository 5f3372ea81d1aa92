// The configuration file reader, driven by a table of small files: what each stores and the exact load messages.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "configTestSupport.h"

namespace {

using uniString::utf8;

// One row of the table. FixtureTable writes the files, loads main.conf, compares the result of
// loadAll() and the messages, and runs check on the loaded configuration last.
struct readerCase {
    const char* name;
    // the first file is the one loaded; {dir} is the temporary folder
    std::vector<std::pair<std::string, std::string>> files;
    // Bad lines and failed includes still count as a successful load; the table expects false just
    // where the main file itself cannot be opened.
    bool result;
    // Compared in order and in full, after {dir} has been replaced by the folder's path.
    std::vector<std::string> messages;
    std::function<void(config&)> check;
};

// Builds main.conf, f1.conf, f2.conf and so on, where each file sets genre to its own number
// before it includes the next. The final genre therefore names the deepest file that was read:
// with 20 files, f17.conf is refused and genre stays g16.
std::vector<std::pair<std::string, std::string>> chainOfIncludes(int count)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) {
        std::string content = "genre=g" + std::to_string(i) + "\n";
        // The last file includes nothing; otherwise a chain read to its end would add a message
        // about a missing file.
        if (i + 1 < count)
            content += "include={dir}/f" + std::to_string(i + 1) + ".conf\n";
        files.emplace_back(i == 0 ? "main.conf" : "f" + std::to_string(i) + ".conf", content);
    }
    return files;
}

const std::string kLongValue(5000, 'a');

std::vector<readerCase> readerCases()
{
    return {
        {"comments and section headers set nothing",
         {{"main.conf", ";comment\n   # indented comment\n[section]\n\n \t \n"}},
         true,
         {},
         [](config& c) {
             // N/A is the default text, and a bitrate count of 0 shows that no instance was
             // created.
             EXPECT_EQ(c.streamtitle(), utf8("N/A"));
             EXPECT_EQ(c.optionRegistry().at("bitrate").instanceCount(c), 0u);
         }},
        {"CR LF lines, spaces around key and value, numbered instances",
         {{"main.conf", "Bitrate_2 = 128000\r\npassword = secret\r\nGENRE=Jazz\r\n\r\n"}},
         true,
         {},
         [](config& c) {
             // Keys match in either letter case. Setting bitrate_2 creates instances 0 to 2, so
             // the count is 3 and instance 1 holds the default 96000. A numbered option written
             // without a number, such as password here, sets instance 1.
             EXPECT_EQ(c.bitrate(2), 128000);
             EXPECT_EQ(c.bitrate(1), 96000);
             EXPECT_EQ(c.optionRegistry().at("bitrate").instanceCount(c), 3u);
             EXPECT_EQ(c.password(1), utf8("secret"));
             EXPECT_TRUE(c.passwordIsSet(1));
             EXPECT_EQ(c.genre(), utf8("Jazz"));
         }},
        {"bad lines give their messages and are skipped",
         {{"main.conf", "genre=Pop\nnosuchkey=1\njust some text\nportbase=9000\npassword_0=x\ndjlogin_abc=y\n"
                        "djlogin_=z\n=novalue\n"}},
         true,
         {"[CONFIG] Invalid item on line 2: nosuchkey in {dir}/main.conf", "[CONFIG] Invalid statement on line 3",
          "[CONFIG] Invalid item on line 4: portbase in {dir}/main.conf",
          "[CONFIG] Deprecated statement found on line 5 -> password_0 (use password_1 and higher.",
          "[CONFIG] Deprecated statement found on line 6 -> djlogin_abc (use djlogin_1 and higher.",
          "[CONFIG] Deprecated statement found on line 7 -> djlogin_ (use djlogin_1 and higher.",
          "[CONFIG] Invalid item on line 8:  in {dir}/main.conf"},
         [](config& c) {
             EXPECT_EQ(c.genre(), utf8("Pop"));
             EXPECT_FALSE(c.passwordIsSet(0));
             // A refused number must not create instances, so the count stays 0.
             EXPECT_EQ(c.optionRegistry().at("djlogin").instanceCount(c), 0u);
         }},
        {"a single option takes any instance number",
         {{"main.conf", "log_4=0\nlogfile=/x/y.log\nstreamtitle_99999999=Big\n"}},
         true,
         {},
         [](config& c) {
             // An option that exists once ignores its suffix, and the caps on instance numbers do
             // not apply to it.
             EXPECT_FALSE(c.log());
             EXPECT_EQ(c.streamtitle(), utf8("Big"));
         }},
        {"instance numbers above the caps are refused",
         {{"main.conf", "bitrate_1025=8000\nbitrate_1024=32000\ndjlogin_65537=a\nplaylistfilename_70000=b\n"}},
         true,
         {"[CONFIG] Instance number too large on line 1", "[CONFIG] Instance number too large on line 3",
          "[CONFIG] Instance number too large on line 4"},
         [](config& c) {
             // bitrate accepts 1024 and refuses 1025. The count of 1025 comes from instances 0 to
             // 1024.
             EXPECT_EQ(c.optionRegistry().at("bitrate").instanceCount(c), 1025u);
             EXPECT_EQ(c.bitrate(1024), 32000);
             // The number is checked before storage grows, so a huge suffix cannot create a long
             // list of empty instances.
             EXPECT_EQ(c.optionRegistry().at("djlogin").instanceCount(c), 0u);
         }},
        {"byte-order marks are dropped from keys on any line",
         {{"main.conf", "\xEF\xBB\xBFstreamtitle=Hi\n\xEF\xBB\xBFgenre=Rock\n\xEF\xBB\xBF# no comment\n"}},
         true,
         {"[CONFIG] Invalid statement on line 3"},
         [](config& c) {
             // The mark is taken off the key, not off the line. That is why the third line, which
             // starts with a mark before its '#', is not seen as a comment and is reported for
             // having no '='.
             EXPECT_EQ(c.streamtitle(), utf8("Hi"));
             EXPECT_EQ(c.genre(), utf8("Rock"));
         }},
        {"values: path separators, hash signs, empty values, flag words",
         {{"main.conf", "logfile=logs\\a.log\nstreamtitle=A\\B\ngenre=Rock # loud\nzup=\napplyreplaygain=yes\n"
                        "usemetadata=1\ndjcapture=true\n"}},
         true,
         {},
         [](config& c) {
             // Backslashes become slashes in a path option but stay in plain text. A '#' after the
             // start of a line belongs to the value, and an empty value replaces the default. For
             // flags 1 means true, while the words yes and true read as false.
             EXPECT_EQ(c.logfile(), utf8("logs/a.log"));
             EXPECT_EQ(c.streamtitle(), utf8("A\\B"));
             EXPECT_EQ(c.genre(), utf8("Rock # loud"));
             EXPECT_EQ(c.zup(), utf8(""));
             EXPECT_FALSE(c.applyreplaygain());
             EXPECT_TRUE(c.usemetadata());
             EXPECT_FALSE(c.djcapture());
         }},
        {"a carriage return inside a line separates like '='",
         {{"main.conf", "genre\rJazz\n"}},
         true,
         {},
         [](config& c) { EXPECT_EQ(c.genre(), utf8("Jazz")); }},
        {"a line longer than 4095 bytes is read as two lines",
         {{"main.conf", "genre=" + kLongValue + "\nstreamtitle\n"}},
         true,
         {"[CONFIG] Invalid statement on line 2", "[CONFIG] Invalid statement on line 3"},
         [](config& c) { EXPECT_EQ(c.genre(), utf8(std::string(4095 - 6, 'a'))); }},
        {"unnamed endpoints are named by their number",
         {{"main.conf", "outprotocol_1=1\noutprotocol_2=3\nendpointname_2=Main\nendpointname_3=\n"}},
         true,
         {},
         [](config& c) {
             // The generated name stands in for a name that was not given. A name given as empty,
             // as for slot 3, stays empty.
             EXPECT_EQ(c.endpointname(1), utf8("endpoint1"));
             EXPECT_EQ(c.endpointname(2), utf8("Main"));
             EXPECT_EQ(c.endpointname(3), utf8(""));
         }},
        {"nested includes are read where they stand; later lines win",
         {{"main.conf", "genre=main\ninclude={dir}/a.conf\nstreamtitle=main\nbad line\n"},
          {"a.conf", "streamtitle=a\nxfade=4\ninclude={dir}/b.conf\nzzz=1\n"},
          {"b.conf", "genre=b\nirc=b\n"}},
         true,
         {"[CONFIG] Invalid item on line 4: zzz in {dir}/a.conf", "[CONFIG] Invalid statement on line 4"},
         [](config& c) {
             EXPECT_EQ(c.genre(), utf8("b"));
             EXPECT_EQ(c.streamtitle(), utf8("main"));
             EXPECT_EQ(c.irc(), utf8("b"));
             EXPECT_EQ(c.xfade(), 4u);
         }},
        {"a missing include is reported in its short form and reading goes on",
         {{"main.conf", "include={dir}/missing.conf\ngenre=after\n"}},
         true,
         {"[CONFIG] Could not find `{dir}/missing.conf'"},
         [](config& c) { EXPECT_EQ(c.genre(), utf8("after")); }},
        {"include cycles are cut",
         {{"main.conf", "include={dir}/a.conf\ngenre=main\ninclude={dir}/main.conf\n"},
          {"a.conf", "include={dir}/a.conf\ninclude={dir}/main.conf\nirc=a\n"}},
         true,
         {"[CONFIG] Include of `{dir}/a.conf' skipped (cycle or depth limit)",
          "[CONFIG] Include of `{dir}/main.conf' skipped (cycle or depth limit)",
          "[CONFIG] Include of `{dir}/main.conf' skipped (cycle or depth limit)"},
         [](config& c) {
             // A file that is still being read may not be included again, whether by itself or
             // from further down. Refusing it does not end the reading, so the lines after the
             // refused includes still count.
             EXPECT_EQ(c.genre(), utf8("main"));
             EXPECT_EQ(c.irc(), utf8("a"));
         }},
        {"includes deeper than 16 are cut",
         chainOfIncludes(20),
         true,
         {"[CONFIG] Include of `{dir}/f17.conf' skipped (cycle or depth limit)"},
         [](config& c) { EXPECT_EQ(c.genre(), utf8("g16")); }},
        {"a main file that cannot be opened",
         {{"other.conf", "genre=x\n"}},
         false,
         {"[CONFIG] Could not find `{dir}/main.conf' - will now prompt for a config file to load"},
         [](config& c) {
             // A failed load leaves the defaults in place.
             EXPECT_EQ(c.genre(), utf8("N/A"));
             EXPECT_TRUE(c.log());
         }},
    };
}

TEST(ConfigReader, FixtureTable)
{
    for (const readerCase& t : readerCases()) {
        SCOPED_TRACE(t.name);
        // A new folder per row keeps one row's files from satisfying an include, or a main.conf,
        // that another row expects to be missing.
        configTest::tempFolder dir;
        for (const auto& file : t.files)
            dir.write(file.first, file.second);
        config c;
        // The path is built even when the row has not written the file, which is how the last row
        // tests a missing main file.
        const std::string mainPath = dir.file("main.conf");
        EXPECT_EQ(c.loadAll(mainPath), t.result);
        std::list<std::string> expected;
        for (const std::string& m : t.messages)
            expected.push_back(dir.expand(m));
        std::list<std::string> actual;
        for (const utf8& m : c.loadMessageList())
            actual.push_back(m.toStdString());
        EXPECT_EQ(actual, expected);
        // The name is kept after a failed load too; a later write() uses it.
        EXPECT_EQ(c.configFileName(), utf8(mainPath));
        t.check(c);
    }
}

TEST(ConfigReader, ExampleConfigurationLoadsWithoutMessages)
{
    config c;
    // VANDREL_SOURCE_FOLDER comes from the build, so the test finds the example whatever folder it
    // runs in.
    ASSERT_TRUE(c.loadAll(std::string(VANDREL_SOURCE_FOLDER) + "/examples/vandrel.conf"));
    EXPECT_TRUE(c.loadMessageList().empty());
    // Having no messages would also fit an empty file; a known name in slot 2 shows that the
    // content was read.
    EXPECT_EQ(c.endpointname(2), uniString::utf8("demo-mp3"));
}

TEST(ConfigReader, FileExistsOnlyForReadableFiles)
{
    configTest::tempFolder dir;
    EXPECT_TRUE(config::fileExists(dir.write("a.conf", "x=1\n")));
    EXPECT_FALSE(config::fileExists(dir.file("missing.conf")));
}

TEST(ConfigReader, LoadFromArgsLoadsTheFirstNameAndReturnsTheRest)
{
    configTest::tempFolder dir;
    const std::string a = dir.write("a.conf", "genre=A\n");
    const std::string b = dir.write("b.conf", "genre=B\n");
    config c;
    // With no arguments nothing is loaded and the file name stays empty.
    EXPECT_TRUE(c.loadFromArgs({}).empty());
    EXPECT_TRUE(c.configFileName().empty());
    // The second name is handed back without being loaded. Had it been read as well, genre would
    // be B.
    const std::vector<utf8> rest = c.loadFromArgs({utf8(a), utf8(b)});
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], utf8(b));
    EXPECT_EQ(c.genre(), utf8("A"));
}

// what the run says of a configuration file it cannot use
TEST(ConfigReader, FileProblemSaysWhatIsWrongWithTheFile)
{
    configTest::tempFolder dir;
    const std::string big = dir.write("big.conf", "");
    // Stretches the empty file to one byte past the limit without writing the data.
    truncate(big.c_str(), static_cast<off_t>(config::maxFileBytes) + 1);
    const std::string locked = dir.write("locked.conf", "genre=x\n");
    // Mode 0 denies reading to the owner as well, but not to root, so the expected text depends on
    // the user running the test.
    chmod(locked.c_str(), 0);
    // The rows are built in order, so fine.conf exists by the time the third row uses it as if it
    // were a folder. A path below a plain file counts as missing, whereas a folder, an oversized
    // file and a locked file do not.
    const struct {
        std::string path;
        std::string problem;
        bool missing;
    } cases[] = {
        {dir.write("fine.conf", "genre=x\n"), "", false},
        {dir.file("missing.conf"), "is not readable: No such file or directory", true},
        {dir.file("fine.conf/below.conf"), "is not readable: Not a directory", true},
        {dir.path(), "is not a regular file", false},
        {big, "is larger than 16 MiB", false},
        // root reads it all the same
        {locked, geteuid() == 0 ? "" : "is not readable: Permission denied", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts as the opposite of the expected value, so a call that leaves the flag untouched
        // fails.
        bool missing = !c.missing;
        EXPECT_EQ(config::fileProblem(c.path, missing), c.problem);
        EXPECT_EQ(missing, c.missing);
    }
}

} // namespace
