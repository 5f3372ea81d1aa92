// The writer: the file it produces, round trips through the reader, and failures that leave the original intact.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/configLog.h"
#include "config/valueRange.h"
#include "configTestSupport.h"
#include "programming/dj/djMgr.h"
#include "programming/playlists/playlistMgr.h"
#include "tests/support/channelCapture.h"
#include "tests/support/failureText.h"
#include "tests/support/files.h"

using testSupport::failureText;

namespace {

using uniString::utf8;

// getline removes the line feed and gives the same lines whether or not the last one ends with it,
// so the final line feed has to be checked on the text itself.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares whole lines: "password_1=a" is not found in "password_1=ab", as a search in the text
// would do.
bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lists what a write leaves in the folder, so a forgotten temporary file shows up. readdir gives
// no fixed order, hence the sort before names are compared.
std::vector<std::string> folderEntries(const std::string& path)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
    while (dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A write that fails in a child process of its own (a limit or a user it takes), which exits 0 when the
// failure is the expected one: the original stays, alone in its folder.
void expectAFailedWriteInAChildLeavesTheOriginal(const std::function<int()>& child, const std::string& folder,
                                                 const std::string& path, const std::string& original)
{
    // The limit or the user change made by the child ends with it and cannot affect the tests that
    // follow.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child at once. Returning would carry on with the remaining tests in a second
    // process, and a normal exit would run exit handlers and flush buffers copied from the parent.
    if (pid == 0)
        _exit(child());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning just for a normal exit; a child killed by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(configTest::readFile(path), original);
    // Besides the original's survival, this shows that the failed write removed its temporary
    // file.
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"main.conf"}));
}

// The managers of a run, handed to the configuration as the run does.
struct managers {
    playlistMgr playlists;
    djMgr djs;
    // Held by reference and used again in the destructor, so the configuration must outlive this
    // object.
    config& written;
    explicit managers(config& c) : written(c)
    {
        // The lambdas run when the configuration asks for the lists, so changes made in the
        // managers after this point still reach the file. They capture this, so the object has to
        // stay where it is.
        written.setListProviders({[this] { return playlists.copyRegistry(); }, [this] { return djs.copyAllDJs(); }});
    }
    // The body runs before the members are destroyed, so the configuration lets go of the lambdas
    // while the managers they read still exist.
    ~managers() { written.setListProviders({}); }
};

// Comments, blank lines and includes do not survive a write: values from included files go into
// the main file, and options nobody set are written with their defaults.
TEST(ConfigWriter, WritesPlainSortedLinesWithEveryOption)
{
    configTest::tempFolder dir;
    dir.write("inc.conf", "genre=Included\n");
    const std::string path =
        dir.write("main.conf", "; a comment\n\nxfade=2\ninclude={dir}/inc.conf\npassword_1=a\noutprotocol_1=1\n"
                               "password_2=b\noutprotocol_2=3\n");
    config c;
    c.loadAll(path);
    c.write();
    const std::string text = configTest::readFile(path);
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);

    std::vector<std::string> keys;
    for (const std::string& line : lines) {
        // Also a precondition for cutting off the key on the next line.
        ASSERT_NE(line.find('='), std::string::npos) << line;
        keys.push_back(line.substr(0, line.find('=')));
    }
    // every single option but include, the numbered ones from instance 1, in key order
    std::vector<std::string> expectedKeys;
    // The expected keys come from the registry, in its order, so an option added later is covered
    // without a change here.
    for (const auto& entry : c.optionRegistry()) {
        const std::string key = entry.first.toStdString();
        if (key == "include")
            continue;
        // The count includes instance 0, which is not written: two passwords give a count of 3 and
        // the lines password_1 and password_2.
        const uint64_t count = entry.second.instanceCount(c);
        if (!entry.second.isMultiInstance(c))
            expectedKeys.push_back(key);
        // The numbered DJ and playlist options are left out because their lines come from records,
        // and this file has none. The prefix test applies to numbered options alone; a single
        // option that starts with dj was already added above.
        for (uint64_t n = 1; entry.second.isMultiInstance(c) && n < count; ++n)
            if (key.rfind("playlistfile", 0) != 0 && key.rfind("dj", 0) != 0)
                expectedKeys.push_back(key + "_" + std::to_string(n));
    }
    // Comparing the lists in full catches a missing, repeated or misplaced key.
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_TRUE(hasLine(lines, "genre=Included"));
    EXPECT_TRUE(hasLine(lines, "xfade=2"));
    EXPECT_TRUE(hasLine(lines, "password_1=a"));
    EXPECT_TRUE(hasLine(lines, "password_2=b"));
    // The name generated on load is written out like one the user gave.
    EXPECT_TRUE(hasLine(lines, "endpointname_2=endpoint2"));
    EXPECT_TRUE(hasLine(lines, "xfadethreshold=10"));
    // Instance 0 holds a default password that must not reach the file.
    EXPECT_FALSE(hasLine(lines, "password_0=kwimpo"));
    EXPECT_EQ(text.find("include="), std::string::npos);
    EXPECT_EQ(lines.back(), "zup=N/A");
}

// Load, change by name, write, load again: the same values, the pending change in the file.
TEST(ConfigWriter, RoundTripKeepsChangesAndPendingValues)
{
    configTest::tempFolder dir;
    const std::string path = dir.write("main.conf", "genre=Rock\nadminport=8080\nxfade=1\nlogfile={dir}/v.log\n"
                                                    "password_1=pw\noutprotocol_1=2\nbitrate_1=64000\n");
    // Installed before the changes because codes are posted while setOptions() runs; its
    // destructor removes the poster again.
    configTest::codeWatcher watcher;
    config c;
    c.loadAll(path);
    c.setOptions({{"adminport", "9090"}, {"flashpolicyfile", "policy.xml"}, {"xfade", "5"}, {"genre", "Jazz"}});
    // Order and repeats count: the code 3 appears twice and must not be merged into one.
    EXPECT_EQ(configTest::codeWatcher::codes(), (std::vector<uint32_t>{3, 8, 3}));
    c.write();

    // A second object, so what it holds can have come from nowhere but the file.
    config reloaded;
    EXPECT_TRUE(reloaded.loadAll(path));
    EXPECT_TRUE(reloaded.loadMessageList().empty());
    EXPECT_EQ(reloaded.adminport(), 9090);
    EXPECT_EQ(reloaded.genre(), utf8("Jazz"));
    EXPECT_EQ(reloaded.xfade(), 5u);
    EXPECT_EQ(reloaded.flashpolicyfile(), utf8("policy.xml"));
    EXPECT_EQ(reloaded.logfile(), utf8(dir.file("v.log")));
    ASSERT_EQ(reloaded.getEndpoints().size(), 1u);
    EXPECT_EQ(reloaded.bitrate(1), 64000);
    EXPECT_EQ(reloaded.outprotocol(1), 2);
    // the writer changes nothing in the running configuration
    EXPECT_EQ(c.xfade(), 1u);
    EXPECT_EQ(c.getOptions({"xfade"}, [](const utf8& k, const utf8& v) { return k + utf8("=") + v; }),
              utf8("xfade=5"));
    gRestartRequired = false;
}

// Every option, read back, gives the same text.
TEST(ConfigWriter, RoundTripOfEveryOption)
{
    configTest::tempFolder dir;
    const std::string path = dir.write("main.conf", "genre=x\n");
    config c;
    c.loadAll(path);
    // the lists of DJs and playlists are written from their records (tested on their own); the logging
    // options are fixed up on load and the server file would be read
    const std::set<std::string> skipped = {"include",          "log",        "logfile",   "inheritconfig",
                                           "playlistfilename", "playlistfilepath", "djlogin", "djpassword",
                                           "djpriority"};
    // Counts up through the whole loop, so neighbouring options and instances get different
    // numbers and a swapped value is noticed.
    int i = 1;
    // a number of its own for every value, inside the option's range where it has one
    auto next = [&i](const std::string& key) {
        ++i;
        // Options without a range give null and take the counter itself. With a range the
        // remainder keeps the value inside it: for 1 to 5 and i = 7 the result is 1 + 7 % 5 = 3.
        const valueRange* range = valueRange::ofOption(key);
        return utf8(std::to_string(range ? range->lowest + i % (range->highest - range->lowest + 1) : i));
    };
    for (const auto& entry : c.optionRegistry()) {
        const std::string key = entry.first.toStdString();
        if (skipped.count(key))
            continue;
        // A single option keeps its value in instance 0.
        if (!entry.second.isMultiInstance(c)) {
            entry.second.assignFromString(c, 0, next(key));
            continue;
        }
        // Two instances are set, so the test also notices a writer that stops after the first or
        // gives both the same value.
        entry.second.assignFromString(c, 1, next(key));
        entry.second.assignFromString(c, 2, next(key));
    }
    c.write();
    config reloaded;
    reloaded.loadAll(path);
    for (const auto& entry : c.optionRegistry()) {
        SCOPED_TRACE(entry.first.toStdString());
        const optionDescriptor& other = reloaded.optionRegistry().at(entry.first);
        if (entry.first == utf8("include"))
            continue;
        // The loop below reads both objects by the same index, so the counts have to agree first.
        // It starts at instance 0, which is not written and must come back as the same default.
        ASSERT_EQ(other.instanceCount(reloaded), entry.second.instanceCount(c));
        for (uint64_t n = 0; n < entry.second.instanceCount(c); ++n)
            EXPECT_EQ(other.valueToString(reloaded, n), entry.second.valueToString(c, n));
    }
    // Whether an endpoint exists depends on a password having been given, not just on its value,
    // so the number of endpoints is compared separately.
    EXPECT_EQ(reloaded.getEndpoints().size(), c.getEndpoints().size());
}

TEST(ConfigWriter, PlaylistsAndDjAccountsSurvive)
{
    configTest::tempFolder dir;
    const std::string path =
        dir.write("main.conf", "playlistfilename_1=a\nplaylistfilepath_1=/p/a.lst\ndjlogin_1=anna\ndjpassword_1=x\n"
                               "djpriority_1=3\n");
    struct source {
        const char* name;
        bool withManagers;
    };
    // Both rounds use the same file, so the second one loads what the first has written.
    for (const source& s : {source{"the configuration's own lists", false}, source{"the managers", true}}) {
        SCOPED_TRACE(s.name);
        config c;
        c.loadAll(path);
        // Declared after the configuration and so destroyed before it, as the destructor of
        // managers needs.
        std::unique_ptr<managers> running;
        if (s.withManagers) {
            running = std::make_unique<managers>(c);
            running->playlists.registerPlaylists(c.getPlaylists());
            // A second call adds to the registered playlists; both must be in the file.
            running->playlists.registerPlaylists({{"b", "/p/b.lst"}});
            config::djMap djs = c.getDJs();
            djs["bob"] = djInfo(7, "bob", "pw");
            // A ban set on a running account, to show further down that it is not saved.
            djs["bob"].banUntil = 12345;
            running->djs.setDJs(djs);
        }
        c.write();
        const std::vector<std::string> lines = linesOf(configTest::readFile(path));
        config reloaded;
        reloaded.loadAll(path);
        EXPECT_EQ(reloaded.getPlaylists().at("a"), utf8("/p/a.lst"));
        EXPECT_EQ(reloaded.getDJs().at("anna").password, utf8("x"));
        EXPECT_EQ(reloaded.getDJs().at("anna").priority, 3);
        if (s.withManagers) {
            // Records are numbered in name order as they are written: a and anna get 1, b and bob
            // get 2.
            EXPECT_TRUE(hasLine(lines, "playlistfilename_2=b"));
            EXPECT_TRUE(hasLine(lines, "playlistfilepath_2=/p/b.lst"));
            EXPECT_TRUE(hasLine(lines, "djlogin_2=bob"));
            EXPECT_TRUE(hasLine(lines, "djpassword_2=pw"));
            EXPECT_TRUE(hasLine(lines, "djpriority_2=7"));
            EXPECT_EQ(reloaded.getPlaylists().size(), 2u);
            EXPECT_EQ(reloaded.getDJs().size(), 2u);
            EXPECT_EQ(reloaded.getDJs().at("bob").banUntil, 0);
        } else {
            // The account lines come after the sorted options, so zup is no longer the last line.
            EXPECT_EQ(lines.back(), "djpriority_1=3");
            EXPECT_EQ(reloaded.getPlaylists().size(), 1u);
            EXPECT_EQ(reloaded.getDJs().size(), 1u);
        }
    }
}

// A password line is written only for an endpoint that exists, so a reload never adds one.
TEST(ConfigWriter, NoPhantomEndpoints)
{
    configTest::tempFolder dir;
    // Slot 2 is a gap. outprotocol_3 brings the count to 4, so slots 1 and 3, which have
    // passwords, are endpoints.
    const std::string path = dir.write("main.conf", "password_1=a\npassword_3=c\noutprotocol_3=1\n");
    config c;
    c.loadAll(path);
    endpointConfig extra;
    // The new endpoint goes into slot 4 and is deleted again, to check that its password does not
    // linger and get written.
    c.setEndpointByName([] {
        endpointConfig e = configTest::playableEndpoint("extra");
        e.outputSettings.password = "e";
        return e;
    }());
    ASSERT_TRUE(c.deleteEndpoint("extra", extra));
    c.write();
    const std::vector<std::string> lines = linesOf(configTest::readFile(path));
    EXPECT_TRUE(hasLine(lines, "password_1=a"));
    EXPECT_TRUE(hasLine(lines, "password_3=c"));
    // The gap's other options are written, but its password line is held back. With
    // password_2=kwimpo in the file, a reload would take slot 2 for an endpoint.
    EXPECT_TRUE(hasLine(lines, "bitrate_2=96000"));
    EXPECT_FALSE(hasLine(lines, "password_2=kwimpo"));
    EXPECT_FALSE(hasLine(lines, "password_4=e"));

    config reloaded;
    reloaded.loadAll(path);
    std::vector<std::string> names;
    for (const endpointConfig& e : reloaded.getEndpoints())
        names.push_back(e.name.toStdString());
    // The gap survives the round trip: slot 3 keeps its number instead of moving up to 2.
    EXPECT_EQ(names, (std::vector<std::string>{"endpoint1", "endpoint3"}));
    gRestartRequired = false;
}

TEST(ConfigWriter, FailuresLeaveTheOriginal)
{
    configTest::tempFolder dir;
    const std::string original = "genre=Original\n";

    // an open failure: the folder does not exist
    {
        config c;
        const std::string missing = dir.file("nofolder/main.conf");
        // This load fails as well, but it stores the name that write() then tries to open.
        c.loadAll(missing);
        EXPECT_EQ(failureText([&] { c.write(); }), "Cannot open config file " + missing + " for writing");
    }
    // no file name at all
    {
        config c;
        // With an empty name the message has two spaces in a row.
        EXPECT_EQ(failureText([&] { c.write(); }), "Cannot open config file  for writing");
    }
    // a value that would break its line, from a manager
    {
        const std::string path = dir.write("main.conf", original);
        config c;
        c.loadAll(path);
        managers running(c);
        // The account comes from the manager and has not passed through the configuration's
        // setters, so write() itself must check the value. The message names the numbered key the
        // line would have had.
        running.djs.setDJs({{"eve", djInfo(1, "eve", "pw\nadminpassword=x")}});
        EXPECT_EQ(failureText([&] { c.write(); }), "Invalid character in value of djpassword_1");
        EXPECT_EQ(configTest::readFile(path), original);
    }
    // The refused write left no temporary file, and the failed open did not create the missing
    // folder.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"main.conf"}));
}

// A short write, forced by a file size limit in a child process.
TEST(ConfigWriter, ShortWriteLeavesTheOriginal)
{
    configTest::tempFolder dir;
    // The long title alone takes more than the 512 bytes allowed below, so the limit is certain to
    // be hit during the write.
    const std::string original = "genre=Original\nstreamtitle=" + std::string(3000, 's') + "\n";
    const std::string path = dir.write("main.conf", original);
    const std::string expected = "I/O error writing to file " + path;

    expectAFailedWriteInAChildLeavesTheOriginal(
        [&] {
            config c;
            c.loadAll(path);
            // By default this signal kills the process. When it is ignored, the write that crosses
            // the limit returns an error, which is the path under test.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 512;
            setrlimit(RLIMIT_FSIZE, &limit);
            // The exit code tells the outcomes apart: 0 for the expected message, 1 for another
            // one, 2 when write() did not throw.
            try {
                c.write();
            } catch (const std::runtime_error& e) {
                return e.what() == expected ? 0 : 1;
            }
            return 2;
        },
        dir.path(), path, original);
}

// A folder that takes no new file beside an existing one: the file is never rewritten in place, and the
// failure says why. Shown by a child that drops to a user who owns the file but not its folder.
TEST(ConfigWriter, AFolderWithoutRoomForTheReplacementLeavesTheOriginal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const uid_t nobody = 65534;
    configTest::tempFolder dir;
    // The other user must be able to enter the folder, but 0755 lets nobody but its owner create
    // files there.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string original = "genre=Original\n";
    const std::string path = dir.write("main.conf", original);
    // Owning the file, the user could rewrite it in place. The original content at the end shows
    // that write() does not fall back to that.
    ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    const std::string expected =
        "Cannot open config file " + path +
        " for writing: no file with the same mode, owner and group could be created beside it";

    expectAFailedWriteInAChildLeavesTheOriginal(
        [&] {
            // The group has to change first, because after setuid the process may no longer change
            // it. Exit code 3 marks a failed switch.
            if (setgid(nobody) != 0 || setuid(nobody) != 0)
                return 3;
            config c;
            c.loadAll(path);
            // Makes the new content differ from the original, so a rewrite in place could not go
            // unnoticed.
            c.setOptions({{utf8("genre"), utf8("Changed")}});
            return failureText([&] { c.write(); }) == expected ? 0 : 1;
        },
        dir.path(), path, original);
}

TEST(ConfigWriter, FileModes)
{
    configTest::tempFolder dir;
    const std::string path = dir.write("main.conf", "genre=x\n");
    struct stat info {};
    // the operator's mode, owner and group stay as they were
    for (const mode_t mode : {0664u, 0644u, 0600u}) {
        // Set explicitly, so the umask has no say in the mode being tested.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        config c;
        c.loadAll(path);
        c.write();
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The mask keeps the permission bits and drops the file type that st_mode also carries.
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
    // Giving a file to another user needs root, so this part is left out for other users.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        config c;
        c.loadAll(path);
        c.write();
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }

    // There is no earlier mode to keep here. The load fails but stores the name, and write()
    // creates a file, which may hold passwords, that its owner alone can read and write.
    const std::string fresh = dir.file("fresh.conf");
    config d;
    d.loadAll(fresh);
    d.write();
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(ConfigWriter, AnEditMadeWhileTheStationRunsIsNeverOverwritten)
{
    struct row {
        const char* name;
        std::function<void(const std::string& path)> edit; // while the station runs; null: none
        // True when the write goes to the file itself, false when it has to go beside it as .new.
        bool replaced;
    };
    // The fourth row has the same 11 bytes in length and the same time as the file that was
    // loaded, so size and time alone cannot reveal the edit. A removed file leaves nothing to
    // protect and is written anew.
    const row rows[] = {
        {"no edit", nullptr, true},
        {"an edit", [](const std::string& path) { testSupport::writeFile(path, "genre=Jazz\nstreamtitle=x\n"); },
         false},
        {"garbage", [](const std::string& path) { testSupport::writeFile(path, "\x01\x02=\n==\n"); }, false},
        {"the same size within the clock's step",
         [](const std::string& path) { ASSERT_TRUE(testSupport::writeFileKeepingTime(path, "genre=Folk\n")); },
         false},
        {"the file removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        configTest::tempFolder dir;
        const std::string path = dir.write("main.conf", "genre=Rock\n");
        // Captures the log from before the load on, so a warning given too early would be counted
        // as well.
        testSupport::channelCapture log(configLog());
        config c;
        c.loadAll(path);
        // A value found in none of the edits, so finding Blues in a file proves that the station
        // wrote it.
        c.setOptions({{utf8("genre"), utf8("Blues")}});
        std::string before;
        if (r.edit) {
            r.edit(path);
            // For the removed file this text is not used, because that row takes the branch for
            // replaced files.
            before = configTest::readFile(path);
        }
        c.write();
        const std::vector<std::string> warnings = log.ofType('W');
        if (r.replaced) {
            EXPECT_NE(configTest::readFile(path).find("genre=Blues\n"), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(path + ".new"));
            EXPECT_EQ(log.countPrefix("[CONFIG] Config file " + path + " changed on disk"), 0);
            // what the station wrote is its own: the next write replaces it again
            c.setOptions({{utf8("genre"), utf8("Soul")}});
            // After a write the station must take its own output as the known state of the file.
            // Otherwise this second write would look like an outside edit and go to .new.
            c.write();
            EXPECT_NE(configTest::readFile(path).find("genre=Soul\n"), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(path + ".new"));
            continue;
        }
        EXPECT_EQ(configTest::readFile(path), before) << "the operator's file was overwritten";
        EXPECT_NE(configTest::readFile(path + ".new").find("genre=Blues\n"), std::string::npos);
        // Exactly one warning is expected. The test stops here if there is none, since back() on
        // an empty vector is undefined.
        ASSERT_EQ(log.countPrefix("[CONFIG] Config file " + path + " changed on disk"), 1);
        EXPECT_EQ(warnings.back(), "[CONFIG] Config file " + path +
                                       " changed on disk since the station read it and is not overwritten; the "
                                       "station's configuration was written to " + path + ".new (configrewrite)");
    }
}

} // namespace
