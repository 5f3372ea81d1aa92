// The next-file request: look-ahead and soon entry, shuffled refills, stop times, command entries
// and the rule that only lists the operator set up may run commands.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>

#include "base/util/stopFlag.h"
#include "programming/playlists/playlistLog.h"
#include "tests/programming/playlists/playlistMgrTestSupport.h"
#include "tests/support/channelCapture.h"

using namespace playlistMgrTest;

namespace {

struct answerShape {
    std::string current;
    std::vector<std::string> lookAhead;
    std::string soon;
};

bool operator==(const answerShape& a, const answerShape& b)
{
    return a.current == b.current && a.lookAhead == b.lookAhead && a.soon == b.soon;
}

std::ostream& operator<<(std::ostream& out, const answerShape& a)
{
    out << a.current << " [";
    for (const std::string& p : a.lookAhead)
        out << p << " ";
    return out << "] soon " << a.soon;
}

// file names only, so the tables stay readable; command entries as they stand
std::string nameOf(const std::string& path)
{
    if (path.empty() || path.rfind("#!", 0) == 0)
        return path;
    return std::filesystem::path(path).filename();
}

answerShape shapeOf(const songRecord& record)
{
    answerShape shape{nameOf(currentOf(record)), {}, nameOf(record.soon().fileEntryPath().toStdString())};
    for (const fileEntry& entry : record.lookAhead())
        shape.lookAhead.push_back(nameOf(entry.fileEntryPath().toStdString()));
    return shape;
}

TEST(PlaylistMgrNextFile, LookAheadAndSoonEntry)
{
    struct scenario {
        const char* what;
        std::string lookAhead;
        std::string list;
        bool loop;
        std::vector<answerShape> answers; // in turn; the main list e.mp3 plays behind the list
        std::vector<int32_t> finished;
    };
    const std::vector<scenario> cases = {
        {"three entries once", "3", "a.mp3\nb.mp3\nc.mp3\n", false,
         {{"a.mp3", {"b.mp3", "c.mp3"}, ""},
          {"b.mp3", {"c.mp3"}, ""},
          {"c.mp3", {}, ""},
          // one refill of the main list leaves two entries to look at
          {"e.mp3", {"e.mp3", "e.mp3"}, ""}},
         {6}},
        {"two entries looping", "3", "a.mp3\nb.mp3\n", true,
         {{"a.mp3", {"b.mp3", "a.mp3", "b.mp3"}, "b.mp3"}, {"b.mp3", {"a.mp3", "b.mp3", "a.mp3"}, "a.mp3"}},
         {}},
        {"more entries than looked at", "2", "a.mp3\nb.mp3\nc.mp3\nd.mp3\n", false,
         {{"a.mp3", {"b.mp3", "c.mp3"}, "b.mp3"},
          {"b.mp3", {"c.mp3", "d.mp3"}, "c.mp3"},
          {"c.mp3", {"d.mp3"}, ""},
          {"d.mp3", {}, ""},
          {"e.mp3", {"e.mp3", "e.mp3"}, "e.mp3"}},
         {6}},
        {"no look-ahead", "0", "a.mp3\nb.mp3\n", true, {{"a.mp3", {}, ""}, {"b.mp3", {}, ""}, {"a.mp3", {}, ""}}, {}},
        {"negative look-ahead counts as none", "-4", "a.mp3\nb.mp3\n", false,
         {{"a.mp3", {}, ""}, {"b.mp3", {}, ""}, {"e.mp3", {}, ""}},
         {6}},
    };
    for (const scenario& c : cases) {
        SCOPED_TRACE(c.what);
        station s;
        optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", c.lookAhead}});
        managerUnderTest m;
        m.manager.loadMainPlaylist(s.list("main.lst", "e.mp3\n"), "", "");
        m.manager.registerPlaylists({{"show", s.list("show.lst", c.list)}});
        ASSERT_TRUE(m.manager.activatePlaylist(6, "show", c.loop, 3, false, 0, 0));
        std::vector<answerShape> got;
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            got.push_back(shapeOf(m.manager.getNextFile()));
        EXPECT_EQ(got, c.answers);
        EXPECT_EQ(*m.finishedIds, c.finished);
    }
}

// entries a b c d; the rule swaps position i with rand() % (i + 1) for i = 1, 2, 3: the numbers
// 1 0 2 give c b d a, the numbers 0 1 3 give b c a d
TEST(PlaylistMgrNextFile, EachRefillIsShuffledByTheRule)
{
    struct scenario {
        std::string lookAhead;
        std::vector<answerShape> answers;
    };
    const std::vector<scenario> cases = {
        {"0",
         {{"c.mp3", {}, ""}, {"b.mp3", {}, ""}, {"d.mp3", {}, ""}, {"a.mp3", {}, ""},
          {"b.mp3", {}, ""}, {"c.mp3", {}, ""}, {"a.mp3", {}, ""}, {"d.mp3", {}, ""}}},
        // the second pass is drawn once two entries are left, and the look-ahead already shows it
        {"2",
         {{"c.mp3", {"b.mp3", "d.mp3"}, "b.mp3"},
          {"b.mp3", {"d.mp3", "a.mp3"}, "d.mp3"},
          {"d.mp3", {"a.mp3", "b.mp3"}, "a.mp3"},
          {"a.mp3", {"b.mp3", "c.mp3"}, "b.mp3"},
          {"b.mp3", {"c.mp3", "a.mp3"}, "c.mp3"}}},
    };
    for (const scenario& c : cases) {
        SCOPED_TRACE("look-ahead " + c.lookAhead);
        station s;
        optionScope options(optionList{{"shuffle", "1"}, {"nextlookahead", c.lookAhead}});
        managerUnderTest m({1, 0, 2, 0, 1, 3});
        m.manager.loadMainPlaylist(s.list("main.lst", "a.mp3\nb.mp3\nc.mp3\nd.mp3\n"), "", "");
        std::vector<answerShape> got;
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            got.push_back(shapeOf(m.manager.getNextFile()));
        EXPECT_EQ(got, c.answers);
        EXPECT_EQ(m.random->drawn(), 6u);
    }
}

TEST(PlaylistMgrNextFile, ExpiredCalendarListsLeaveAtTheNextRequest)
{
    station s;
    optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "0"}});
    managerUnderTest m;
    m.manager.loadMainPlaylist(s.list("main.lst", "e.mp3\n"), "", "");
    m.manager.registerPlaylists({{"show", s.list("show.lst", "a.mp3\n")}, {"late", s.list("late.lst", "b.mp3\n")}});
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // started 61 s ago for 60 s: over; started 30 s ago: still on
    ASSERT_TRUE(m.manager.activatePlaylist(8, "show", true, 2, false, 60, now - 61));
    ASSERT_TRUE(m.manager.activatePlaylist(9, "late", true, 1, false, 60, now - 30));
    EXPECT_EQ(nameOf(currentOf(m.manager.getNextFile())), "b.mp3");
    EXPECT_EQ(*m.finishedIds, std::vector<int32_t>{8});
}

class PlaylistMgrCommands : public ::testing::Test {
protected:
    // the main list holds the lines; N is 3 and nothing is shuffled
    void startWith(const std::string& lines, const std::string& lookAhead = "3")
    {
        m_options = std::make_unique<optionScope>(optionList{{"shuffle", "0"}, {"nextlookahead", lookAhead}});
        m_main = s.list("main.lst", lines);
        m.manager.loadMainPlaylist(m_main, "", "");
    }

    station s;
    std::unique_ptr<optionScope> m_options;
    std::string m_main;
    managerUnderTest m;
};

TEST_F(PlaylistMgrCommands, OutputNamesTheFilesToPlay)
{
    // each command sees N as its last word
    const std::string script = s.list("next.sh", "for f in \"$@\"; do echo \"  /m/$f.mp3\t\"; done\n");
    startWith("#!sh " + script + " a b c\n" // a b c 3: four lines, the last three the look-ahead
              "#!sh " + script + " solo\n"   // solo 3: two lines, the second dropped
              "#!printf '\\n \\n\\t\\n'\n"   // blanks only: skipped
              "#!echo /m/last.mp3\n"         // "/m/last.mp3 3" is one line
              "f.mp3\n");
    const std::string printBlanks = "#!printf '\\n \\n\\t\\n'";
    const std::vector<answerShape> expected = {
        {"a.mp3", {"b.mp3", "c.mp3", "3.mp3"}, "b.mp3"},
        {"solo.mp3", {printBlanks, "#!echo /m/last.mp3", "f.mp3"}, printBlanks},
        {"last.mp3 3", {"f.mp3", "#!sh " + script + " a b c", "#!sh " + script + " solo"}, "f.mp3"},
    };
    std::vector<songRecord> answers;
    for (std::size_t i = 0; i < expected.size(); ++i)
        answers.push_back(m.manager.getNextFile());
    std::vector<answerShape> got;
    for (const songRecord& answer : answers)
        got.push_back(shapeOf(answer));
    EXPECT_EQ(got, expected);
    // a command's lines are taken as they stand: no folder in front, no pattern expanded
    EXPECT_EQ(currentOf(answers[0]), "/m/a.mp3");
    EXPECT_EQ(answers[0].lookAhead()[2].fileEntryPath(), uniString::utf8("/m/3.mp3"));
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("f.mp3"));
}

TEST_F(PlaylistMgrCommands, FailuresThrowAndConsumeTheEntry)
{
    startWith("#!sh -c 'exit 4'\n#!kill -9 $$ ;\na.mp3\n");
    const std::vector<std::string> expected = {"runRemoteApp WEXITSTATUS() == 4 [sh -c 'exit 4' 3]",
                                               "runRemoteApp WIFEXITED() indicated a failure [kill -9 $$ ; 3]"};
    for (const std::string& text : expected) {
        try {
            m.manager.getNextFile();
            ADD_FAILURE() << "no failure for " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
    uniString::utf8 name, file, track, next;
    m.manager.getStatus(name, file, track, next);
    EXPECT_TRUE(track.empty()); // the last answer is kept
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
}

TEST_F(PlaylistMgrCommands, AFailureKeepsTheIdsOfListsThatEndedBeforeIt)
{
    startWith("a.mp3\n");
    m.manager.registerPlaylists(
        {{"news", s.list("news.lst", "b.mp3\n")}, {"run", s.list("run.lst", "#!sh -c 'exit 4'\n")}});
    ASSERT_TRUE(m.manager.activatePlaylist(7, "news", false, 5, false, 0, 0));
    ASSERT_TRUE(m.manager.activatePlaylist(8, "run", false, 3, false, 0, 0));
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("b.mp3"));
    // the news list ran dry in the request whose command then failed
    EXPECT_THROW(m.manager.getNextFile(), std::runtime_error);
    EXPECT_EQ(*m.finishedIds, (std::vector<int32_t>{7}));
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
    EXPECT_EQ(*m.finishedIds, (std::vector<int32_t>{7, 8}));
}

TEST_F(PlaylistMgrCommands, SilentLoopingListEndsTheRequest)
{
    const std::string runs = s.file("runs.txt");
    startWith("#!echo a >> " + runs + "; true\n#!echo b >> " + runs + "; true\n#!echo c >> " + runs + "; true\n");
    m.manager.registerPlaylists({{"back", s.list("back.lst", "a.mp3\n")}});
    EXPECT_TRUE(m.manager.getNextFile().current().empty());
    EXPECT_EQ(readFile(runs), "a\nb\nc\n");

    // the silent list stays queued; a list behind it plays
    ASSERT_TRUE(m.manager.activatePlaylist(5, "back", true, -1, false, 0, 0));
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
    EXPECT_EQ(readFile(runs), "a\nb\nc\na\nb\nc\n");
    EXPECT_TRUE(m.finishedIds->empty());
}

TEST_F(PlaylistMgrCommands, ShuffledSilentListTriesAWholePass)
{
    const std::string runs = s.file("runs.txt");
    m_options = std::make_unique<optionScope>(optionList{{"shuffle", "1"}, {"nextlookahead", "0"}});
    m.manager.loadMainPlaylist(
        s.list("main.lst", "#!echo a >> " + runs + "; true\n#!echo b >> " + runs + "; true\n"), "", "");
    EXPECT_TRUE(m.manager.getNextFile().current().empty());
    const std::string got = readFile(runs);
    EXPECT_NE(got.find('a'), std::string::npos);
    EXPECT_NE(got.find('b'), std::string::npos);
    EXPECT_LE(got.size(), 6u);
}

TEST_F(PlaylistMgrCommands, StopFlagEndsAHungCommand)
{
    const std::string started = s.file("started");
    startWith("#!touch " + started + "; sleep 20\na.mp3\n");
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        waitUntil([&] { return std::filesystem::exists(started) || done.load(); });
        setStopRequested(true);
    });
    try {
        m.manager.getNextFile();
        ADD_FAILURE() << "the command was not stopped";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "runRemoteApp stopped [touch " + started + "; sleep 20 3]");
    }
    done = true;
    stopper.join();
    setStopRequested(false);
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
}

// lists sent through the admin interface skip their commands; the operator's own lists run theirs
TEST_F(PlaylistMgrCommands, OnlyTheOperatorsListsRunCommands)
{
    const std::string archive = s.folder() + "/archive";
    std::filesystem::create_directories(archive);
    const std::string ran = s.file("ran");
    const std::string command = "#!echo x >> " + ran + "; echo " + s.file("b.mp3") + "; true";
    m_options = std::make_unique<optionScope>(optionList{{"shuffle", "0"}, {"nextlookahead", "0"}});
    m_main = s.list("main.lst", command + "\n");
    m.manager.loadMainPlaylist(m_main, "", archive);
    channelCapture log(playlistLog());

    struct untrusted {
        const char* name;
        std::string content; // empty: stored through savePlaylistFile
    };
    const std::vector<untrusted> cases = {
        {"uploaded", ""},
        {"plain", command + "\na.mp3\n"},
        {"pls", "[playlist]\nFile1=" + command + "\nFile2=a.mp3\n"},
        {"marked", "\xEF\xBB\xBF" + command + "\na.mp3\n"},
    };
    int id = 20;
    for (const untrusted& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        if (name == "uploaded")
            m.manager.savePlaylistFile(name, {command, s.file("a.mp3")}, false);
        else
            m.manager.registerPlaylist(name, s.list(name + ".lst", c.content), false);
        ASSERT_TRUE(m.manager.activatePlaylist(++id, name, false, 9, false, 0, 0));
        EXPECT_EQ(log.count('W', "[PLAYLISTMGR] Command entry ignored in playlist " + name), 1);
        EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
        EXPECT_FALSE(std::filesystem::exists(ran));
    }
    // the main list's own file registered again by the admin interface: that name gets nothing to
    // run, while the main list runs its command
    m.manager.registerPlaylist("again", m_main, false);
    ASSERT_TRUE(m.manager.activatePlaylist(30, "again", false, 9, false, 0, 0));
    EXPECT_EQ(log.count('W', "[PLAYLISTMGR] Command entry ignored in playlist again"), 1);
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("b.mp3"));
    EXPECT_EQ(readFile(ran), "x\n");
}

} // namespace
