// Lists dropped into the priority folder, and files named by lists that are no regular files: nothing
// blocks, each refused file is named once, and the station plays on from the main list.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <system_error>

#include "metadata/metadataLog.h"
#include "programming/playlists/playlistLog.h"
#include "tests/programming/playlists/playlistMgrTestSupport.h"
#include "tests/support/channelCapture.h"

using namespace playlistMgrTest;

namespace {

namespace fs = std::filesystem;

// a FIFO, a device and a folder, each under a name that looks like what the station reads
void makeSpecialFiles(const std::string& folder, const std::string& suffix)
{
    // Opening a FIFO for reading waits until something opens it for writing, and nothing here
    // does, so a reader that opens it plainly hangs. A failed ASSERT leaves only this helper, not
    // the test that called it.
    ASSERT_EQ(mkfifo((folder + "/fifo" + suffix).c_str(), 0600), 0);
    // A link needs no special rights, unlike a device node. Reading through it gives zero bytes
    // without end, so a reader that waits for the end of the file would not return.
    fs::create_symlink("/dev/zero", folder + "/zero" + suffix);
    fs::create_directories(folder + "/folder" + suffix);
}

// Matches path as a plain substring of the error lines, so callers pass the full path: a bare file
// name would also match lines about a file of the same name in another folder.
std::vector<std::string> errorsNaming(const capturedLines& log, const std::string& path)
{
    std::vector<std::string> found;
    for (const std::string& line : log.ofType('E'))
        if (line.find(path) != std::string::npos)
            found.push_back(line);
    return found;
}

// Three requests go by while the special files lie in the priority folder. The main list must
// answer each of them, and the single error per file shows that a refusal is remembered from one
// request to the next.
TEST(PlaylistMgrPriorityFolder, ListsThatAreNoRegularFilesAreSkippedOnce)
{
    station s;
    const std::string priority = s.folder() + "/priority";
    const std::string archive = s.folder() + "/archive";
    fs::create_directories(priority);
    fs::create_directories(archive);
    makeSpecialFiles(priority, ".lst");
    // With replay gain switched on, and the metadata channel captured beside the playlist channel,
    // an error from either side counts towards the one line allowed per file.
    optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "0"}, {"calculatereplaygain", "1"}});
    channelCapture log{&playlistLog(), &metadataLog()};
    managerUnderTest m;
    m.manager.loadMainPlaylist(s.list("main.lst", "a.mp3\n"), priority, archive);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
    for (const char* name : {"/fifo.lst", "/zero.lst", "/folder.lst"}) {
        EXPECT_EQ(errorsNaming(log, priority + name).size(), 1u) << name;
        // symlink_status looks at the entry itself and does not follow it, so for zero.lst this
        // asks whether the link is still in the folder, not whether /dev/zero exists.
        EXPECT_TRUE(fs::exists(fs::symlink_status(priority + name))) << name;
    }

    // a list dropped beside them is still taken
    writeFile(priority + "/news.lst", s.file("b.mp3") + "\n");
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("b.mp3"));
    // The dropped list does not loop: its one entry plays once, then the main list is back.
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
}

// a folder of shared memory, which is another file system than the test's own folder on most systems
class memoryFolder {
public:
    memoryFolder()
    {
        // mkdtemp writes the generated name over the X characters, so it needs a writable buffer.
        // When it fails, m_path stays empty, which the prepare step of the last case reads as
        // "cannot be made here".
        std::string pattern = "/dev/shm/vandrel-test-XXXXXX";
        if (mkdtemp(&pattern[0]))
            m_path = pattern;
    }
    ~memoryFolder()
    {
        // The error_code overload keeps remove_all from throwing inside a destructor. An empty
        // path means that no folder was made, so there is nothing to remove.
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    // The object owns its folder: a copy would remove the same folder a second time, or while the
    // other still uses it.
    memoryFolder(const memoryFolder&) = delete;
    memoryFolder& operator=(const memoryFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// One way in which the archive can get in the way of the move, and what must then happen to a list
// dropped into the priority folder.
struct archiveCase {
    const char* name;
    // Selects where the archive lies: a memoryFolder when true, otherwise the path "archive" in
    // the station's own folder, which does not exist until prepare makes something there.
    bool onOtherFileSystem;
    // makes the archive folder's trouble; false when this system cannot make it
    std::function<bool(const std::string& archive, const std::string& priority)> prepare;
    // True when the list must reach the archive despite the trouble; false when it must stay in
    // the priority folder.
    bool moved;
};

// For the cases that cannot move the list, the sequence is: play it once, log two errors, leave it
// alone while it is unchanged, then take it again after a rewrite, with two more errors.
TEST(PlaylistMgrPriorityFolder, AListThatCannotBeArchivedPlaysOnceAndStaysUntilItChanges)
{
    const std::vector<archiveCase> cases = {
        {"archive missing", false, [](const std::string&, const std::string&) { return true; }, false},
        {"archive is a file", false,
         [](const std::string& archive, const std::string&) {
             // A regular file takes the place of the folder, so no path below it can be created.
             writeFile(archive, "");
             return true;
         },
         false},
        {"archive not writable", false,
         [](const std::string& archive, const std::string&) {
             fs::create_directories(archive);
             // Mode 0500 lets the owner list and enter the folder but not create an entry in it,
             // so a move into it is refused.
             chmod(archive.c_str(), 0500);
             return geteuid() != 0; // permissions do not hold the superuser back
         },
         false},
        {"archive on another file system", true,
         [](const std::string& archive, const std::string& priority) {
             struct stat there {}, here {};
             // Different device numbers mean different file systems, between which rename() fails
             // with EXDEV; the list can then arrive only by being copied. An empty archive path
             // means that the memory folder was not made.
             return !archive.empty() && stat(archive.c_str(), &there) == 0 && stat(priority.c_str(), &here) == 0 &&
                    there.st_dev != here.st_dev;
         },
         true},
    };
    for (const archiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        station s;
        const std::string priority = s.folder() + "/priority";
        fs::create_directories(priority);
        // Declared outside the if so that the folder lives until the end of this pass. It is also
        // declared before the manager, and so outlives it.
        std::unique_ptr<memoryFolder> shared;
        if (c.onOtherFileSystem)
            shared = std::make_unique<memoryFolder>();
        const std::string archive = c.onOtherFileSystem ? shared->path() : s.folder() + "/archive";
        if (!c.prepare(archive, priority)) {
            std::cout << "skipped: " << c.name << " cannot be made here\n";
            continue;
        }
        optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "0"}, {"calculatereplaygain", "1"}});
        channelCapture log{&playlistLog(), &metadataLog()};
        managerUnderTest m;
        m.manager.loadMainPlaylist(s.list("main.lst", "a.mp3\n"), priority, archive);
        const std::string dropped = priority + "/news.lst";
        const std::string archived = archive + "/news.lst";
        writeFile(dropped, s.file("b.mp3") + "\n");

        // The move across file systems must look like an ordinary one: the source is gone, the
        // content is complete in the archive, and no error is logged.
        if (c.moved) {
            EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("b.mp3"));
            EXPECT_FALSE(fs::exists(dropped));
            EXPECT_EQ(readFile(archived), s.file("b.mp3") + "\n");
            EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
            EXPECT_TRUE(log.ofType('E').empty());
            continue;
        }
        // it plays from the priority folder; once it has played the move is tried again, and
        // fails again: it stays where it is and is not played again
        EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("b.mp3"));
        // The file still lies in the folder during these three requests, so without a memory of
        // what has played b.mp3 would come back.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
        EXPECT_TRUE(fs::exists(dropped));
        std::vector<std::string> errors = errorsNaming(log, dropped);
        // One error comes from the move tried when the list was taken, which names the target, and
        // one from the move tried after it played. The three requests that followed added none.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_NE(errors[0].find(archived), std::string::npos) << errors[0];
        EXPECT_NE(errors[1].find("after it played"), std::string::npos) << errors[1];
        // Counts the errors of both channels without a filter, so an extra one that does not name
        // the dropped file would show here.
        EXPECT_EQ(log.ofType('E').size(), 2u);

        // a changed list is taken again
        writeFile(dropped, s.file("b.mp3") + "\n" + s.file("c.mp3") + "\n");
        EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("b.mp3"));
        EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("c.mp3"));
        EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
        // Two errors from the first round and two from the second: the changed list goes through
        // both attempts again.
        EXPECT_EQ(errorsNaming(log, dropped).size(), 4u);
        // Gives the owner write permission on the folder again. The result is ignored, because in
        // the first case there is nothing at this path.
        chmod(archive.c_str(), 0700);
    }
}

// The archive is missing when the list is taken and is there before the list ends. The move must
// wait until the list has run dry, not happen as soon as it becomes possible.
TEST(PlaylistMgrPriorityFolder, AnArchiveThatAppearsWhileTheListPlaysTakesItAfterwards)
{
    station s;
    const std::string priority = s.folder() + "/priority";
    const std::string archive = s.folder() + "/archive";
    fs::create_directories(priority);
    optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "0"}});
    channelCapture log(playlistLog());
    managerUnderTest m;
    m.manager.loadMainPlaylist(s.list("main.lst", "a.mp3\n"), priority, archive);
    const std::string dropped = priority + "/news.lst";
    writeFile(dropped, s.file("b.mp3") + "\n" + s.file("c.mp3") + "\n");

    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("b.mp3"));
    fs::create_directories(archive);
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("c.mp3"));
    // c.mp3 is the last entry, yet the list counts as playing until the next request finds it
    // empty; only that request moves the file.
    EXPECT_TRUE(fs::exists(dropped)) << "moved while it still played";
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(readFile(archive + "/news.lst"), s.file("b.mp3") + "\n" + s.file("c.mp3") + "\n");
    // The one error belongs to the first attempt, made while the archive was missing. The second
    // attempt succeeds and adds none.
    EXPECT_EQ(errorsNaming(log, dropped).size(), 1u);
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
}

TEST(PlaylistMgrPriorityFolder, NamesInLogLinesShowTheirControlBytes)
{
    station s;
    const std::string priority = s.folder() + "/priority";
    fs::create_directories(priority);
    // A line break is legal in a Unix file name. Written raw, it would split the log entry in two
    // and let the second half pass for a line of its own.
    ASSERT_EQ(mkfifo((priority + "/line\nbreak.lst").c_str(), 0600), 0);
    optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "0"}});
    channelCapture log{&playlistLog(), &metadataLog()};
    managerUnderTest m;
    m.manager.loadMainPlaylist(s.list("main.lst", "a.mp3\n"), priority, s.folder() + "/archive");
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
    // The name is not registered, so activation fails and the error quotes it, with a carriage
    // return and an escape byte in it.
    EXPECT_FALSE(m.manager.activatePlaylist(1, "x\r\x1b[2Ky", true, 1, false, 0, 0));

    const std::vector<std::string> errors = log.ofType('E');
    ASSERT_EQ(errors.size(), 2u);
    // The doubled backslash makes the expected text four characters, \x0A, in place of the single
    // line-break byte. In the next check just the escape byte is rewritten; the printable [2K
    // after it stays.
    EXPECT_NE(errors[0].find(priority + "/line\\x0Abreak.lst"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("`x\\x0D\\x1B[2Ky'"), std::string::npos) << errors[1];
}

TEST(PlaylistMgrSpecialFiles, ListsAndEntriesThatAreNoRegularFilesDoNotBlock)
{
    station s;
    makeSpecialFiles(s.folder(), ".lst");
    makeSpecialFiles(s.folder(), ".flac");
    // Both settings are run, so that neither the path with replay gain nor the one without it
    // opens the special files in a way that blocks.
    for (const char* replayGain : {"0", "1"}) {
        SCOPED_TRACE(std::string("calculatereplaygain=") + replayGain);
        optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "3"}, {"calculatereplaygain", replayGain}});
        // as the main list: nothing queued, one line naming it
        for (const char* name : {"fifo.lst", "zero.lst", "folder.lst"}) {
            channelCapture log{&playlistLog(), &metadataLog()};
            managerUnderTest m;
            m.manager.loadMainPlaylist(s.file(name), "", "");
            EXPECT_TRUE(m.manager.getNextFile().current().empty()) << name;
            // Loading the list and asking for a file both have a chance to complain; one line in
            // total is allowed.
            EXPECT_EQ(errorsNaming(log, s.file(name)).size(), 1u) << name;
        }
    }

    // as entries of a list: the look-ahead reads none of them and names the first it meets
    optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "3"}});
    for (const char* name : {"fifo.flac", "zero.flac", "folder.flac"}) {
        channelCapture log{&playlistLog(), &metadataLog()};
        managerUnderTest m;
        m.manager.loadMainPlaylist(s.list("main.lst", std::string("a.mp3\n") + name + "\nb.mp3\n"), "", "");
        songRecord answer = m.manager.getNextFile();
        // Behind a.mp3 come the special file, b.mp3 and, as the main list loops, a.mp3 again. The
        // special file keeps its place in the look-ahead although it cannot be read.
        ASSERT_EQ(answer.lookAhead().size(), 3u) << name;
        // Puts the special file where the playing file stands, so that buildExtensionXML has to
        // deal with it as the current entry.
        answer.current() = answer.lookAhead()[0];
        playlistMgr::buildExtensionXML(answer);
        EXPECT_FALSE(answer.current().loaded()) << name;
        // The message must appear exactly once over the request and the XML step together, with
        // the reason in brackets.
        EXPECT_EQ(log.matching("Could not load metadata because could not open file " + s.file(name) +
                               " (not a regular file)")
                      .size(),
                  1u)
            << name;
    }
}

} // namespace
