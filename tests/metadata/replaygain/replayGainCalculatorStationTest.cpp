// The replay-gain calculator on its own thread with the station's decoders, over files in a temporary
// folder: what it writes, what it leaves alone, and when it gives the head start.

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "app/replayGainWiring.h"
#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/threads/thread.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "metadata/metadataLog.h"
#include "metadata/replaygain/replayGainCalculator.h"
#include "programming/playlists/playlistMgr.h"
#include "tests/config/configuredOptions.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"

using testSupport::channelCapture;
using testSupport::quoted;
using testSupport::run;
using testSupport::tempFolder;
using testSupport::waitUntil;

using configTest::configuredOptions;

namespace {


// a queue of paths the test fills; it records the requests that found it empty
class testQueue {
public:
    explicit testQueue(std::vector<std::string> paths) : m_paths(paths.begin(), paths.end()) {}
    // Both functions hold a pointer to this queue and are called on the calculator's thread, so
    // the queue must outlive the calculator. An empty string means that there is no file to
    // measure now.
    replayGainFeed feed()
    {
        return {[this] {
                    std::lock_guard<std::mutex> guard(m_lock);
                    if (m_paths.empty()) {
                        // The count tells runOver that the calculator came back for more after the
                        // last path, which it does once it is finished with that file.
                        ++m_emptyAnswers;
                        return std::string();
                    }
                    std::string next = m_paths.front();
                    m_paths.pop_front();
                    return next;
                },
                [this] {
                    std::lock_guard<std::mutex> guard(m_lock);
                    ++m_headStarts;
                }};
    }
    int emptyAnswers()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_emptyAnswers;
    }
    int headStarts()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_headStarts;
    }

private:
    // Guards the paths and both counters, which the calculator's thread changes while the test
    // reads them.
    std::mutex m_lock;
    std::deque<std::string> m_paths;
    int m_emptyAnswers = 0;
    int m_headStarts = 0;
};

// The generated sound lies beside the music and work folders, not in them, so that listings of
// those two show just what a test or the calculator put there.
struct stationFolders {
    stationFolders()
    {
        std::filesystem::create_directory(music());
        std::filesystem::create_directory(work());
        run("sox -R -n -r 44100 -c 2 -b 16 " + quoted(folder.file("src.wav")) + " synth 2 pinknoise vol 0.3");
    }
    std::string music() const { return folder.file("music"); }
    std::string work() const { return folder.file("work"); }
    std::string song(const std::string& name) const { return music() + "/" + name; }
    // encodes the generated sound into the music folder by the name's type
    std::string make(const std::string& name) const
    {
        const std::string path = song(name);
        // The type is the text after the last dot. A type without an encoder here gets a plain
        // copy of the WAV, whatever its name says.
        const std::string type = name.substr(name.rfind('.') + 1);
        const std::string wav = quoted(folder.file("src.wav"));
        if (type == "mp3")
            run("lame --quiet " + wav + " " + quoted(path));
        else if (type == "flac")
            run("flac -s -o " + quoted(path) + " " + wav);
        else if (type == "ogg")
            run("oggenc -Q -o " + quoted(path) + " " + wav);
        else
            run("cp " + wav + " " + quoted(path));
        return path;
    }
    // Extra options are appended as they stand, so each has to bring its own line end.
    std::string options(const std::string& more = "") const
    {
        return "calculatereplaygain=1\nreplaygaintmpdir=" + work() + "/\n" + more;
    }
    std::vector<std::string> workLeft() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work()))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::vector<std::string> musicNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(music()))
            names.push_back(entry.path().filename().string());
        // A directory iterator returns names in no set order; sorting lets tests compare against a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    tempFolder folder;
};

// runs the calculator over the queue until it has asked past the end, then stops it
void runOver(testQueue& queue, replayGainCalculator::hooks hooks = {})
{
    // The stop flag is shared by the whole process, and one still set would end the new thread
    // before it measured anything.
    setStopRequested(false);
    Tthread<replayGainCalculator> calculator(queue.feed(), replayGainDecoderMakerOfRun(), hooks);
    calculator.start();
    // The second condition covers a hook that requests the stop itself: the queue may then never
    // be asked again, and waiting for an empty answer alone would run into the time limit.
    EXPECT_TRUE(waitUntil([&] { return queue.emptyAnswers() > 0 || stopRequested(); })) << "queue not drained";
    setStopRequested(true);
    // Joining before the return matters because the queue, and whatever the hooks refer to, belong
    // to the caller. After it the test may read without a lock what a hook has stored.
    calculator.join();
    setStopRequested(false);
}

// Takes a snapshot of a file to compare before and after a run. For a symbolic link, lstat
// describes the link itself while stat and the bytes come from its target.
struct fileState {
    explicit fileState(const std::string& path)
    {
        lstat(path.c_str(), &link);
        stat(path.c_str(), &info);
        bytes = testSupport::readFile(path);
    }
    struct stat link {};
    struct stat info {};
    std::string bytes;
};

// Returns the line REPLAYGAIN_TRACK_GAIN=value with its line end, or an empty string when the file
// has no such tag. For ogg and mp3 a missing tag makes grep or python fail, and "|| true" turns
// that into a normal empty answer. A type other than flac and ogg is read as an ID3 tag.
std::string gainTagOf(const std::string& path)
{
    const std::string type = path.substr(path.rfind('.') + 1);
    if (type == "flac")
        return run("metaflac --show-tag=REPLAYGAIN_TRACK_GAIN " + quoted(path));
    if (type == "ogg")
        return run("vorbiscomment -l " + quoted(path) + " | grep REPLAYGAIN_TRACK_GAIN || true");
    return run("/usr/bin/python3 -c 'import sys, mutagen.id3 as m; t = m.ID3(sys.argv[1]); "
               "print(\"REPLAYGAIN_TRACK_GAIN=\" + t[\"TXXX:replaygain_track_gain\"].text[0])' " +
               quoted(path) + " 2>/dev/null || true");
}

// Type and fragment must meet in the same line. The fragment may be just a part of the text, so
// callers can leave out an ending they do not want to spell out.
bool hasLine(const channelCapture& lines, char type, const std::string& fragment)
{
    for (const auto& line : lines.lines())
        if (line.type == type && line.text.find(fragment) != std::string::npos)
            return true;
    return false;
}

} // namespace

// Written files decode the same, keep their mode and group, and a link stays a link.
TEST(ReplayGainCalculator, WritesTheGainAndKeepsModeGroupAndLinks) {
    stationFolders station;
    configuredOptions options(station.folder, station.options());
    const std::string mp3 = station.make("a.mp3");
    const std::string flac = station.make("b.flac");
    const std::string ogg = station.make("c.ogg");
    const std::string linked = station.make("d.flac");
    // shorter than one 50 ms block
    const std::string shortest = station.song("e.flac");
    // 0.02 seconds are 882 frames, fewer than the 2205 of a block at this rate.
    run("sox -R -n -r 44100 -c 2 -b 16 " + quoted(station.folder.file("short.wav")) + " synth 0.02 sine 440");
    run("flac -s -o " + quoted(shortest) + " " + quoted(station.folder.file("short.wav")));
    const std::string link = station.song("link.flac");
    ASSERT_EQ(symlink(linked.c_str(), link.c_str()), 0);
    // Setting the mode explicitly takes the umask out of the test; a replacement created with
    // narrower rights would fail the check below.
    ASSERT_EQ(chmod(flac.c_str(), 0664), 0);
    // a group of this process other than its own, when it has one
    std::vector<gid_t> groups(64);
    // If getgroups fails it returns -1, the loop does not run and the file keeps the process's own
    // group.
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    gid_t otherGroup = getegid();
    for (int i = 0; i < count; ++i)
        if (groups[i] != getegid())
            otherGroup = groups[i];
    // Root may assign a group number that no group on the system uses; another user can choose
    // only among the groups it belongs to.
    if (geteuid() == 0)
        otherGroup = 4242; // any group will do for the owner's replacement

    // An owner of -1 leaves the owner as it is and changes the group alone.
    ASSERT_EQ(chown(flac.c_str(), static_cast<uid_t>(-1), otherGroup), 0);

    // Checksums of the decoded sound, taken before the calculator runs. Tags do not enter them, so
    // they must match afterwards although the files themselves have changed. The shortest file is
    // checked by its tag alone.
    std::vector<std::string> pcm;
    for (const std::string& path : {mp3, flac, ogg, linked})
        pcm.push_back(run("ffmpeg -v error -i " + quoted(path) + " -f md5 -"));
    const fileState flacBefore(flac);
    // The queue gets the link and not d.flac itself, so a gain found in d.flac shows that the
    // calculator followed the link to its target.
    testQueue queue({mp3, flac, ogg, link, shortest});
    channelCapture lines(metadataLog());
    runOver(queue);

    // The same files in the same order as the checksums, since both lists are read with one index.
    const std::vector<std::string> written = {mp3, flac, ogg, linked};
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i]);
        const std::string tag = gainTagOf(written[i]);
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // for the prefix.
        EXPECT_EQ(tag.rfind("REPLAYGAIN_TRACK_GAIN=", 0), 0u) << tag;
        EXPECT_NE(tag.find(" db\n"), std::string::npos) << tag;
        EXPECT_EQ(run("ffmpeg -v error -i " + quoted(written[i]) + " -f md5 -"), pcm[i]) << "audio changed";
    }
    run("flac -s -t " + quoted(flac) + " " + quoted(linked));
    // No block completes, so the analysis returns 0, and that is still written as a gain.
    EXPECT_EQ(gainTagOf(shortest), "REPLAYGAIN_TRACK_GAIN=0 db\n");
    run("ogginfo -q " + quoted(ogg));
    const fileState flacAfter(flac);
    // The mask drops the file type and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky.
    EXPECT_EQ(flacAfter.info.st_mode & 07777, 0664u);
    EXPECT_EQ(flacAfter.info.st_gid, otherGroup);
    EXPECT_EQ(flacAfter.info.st_uid, flacBefore.info.st_uid);
    EXPECT_TRUE(S_ISLNK(fileState(link).link.st_mode)) << "the link was replaced";
    EXPECT_TRUE(station.workLeft().empty()) << "a work folder stayed";
    EXPECT_EQ(station.musicNames(), (std::vector<std::string>{"a.mp3", "b.flac", "c.ogg", "d.flac", "e.flac", "link.flac"}));
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(lines.problems().empty()) << lines.problems().front().text;
    EXPECT_TRUE(hasLine(lines, 'I', "[RGCALC] Calculating replay gain for " + mp3));
}

// Files the calculator must leave byte for byte, and the same inode and time, as they were.
TEST(ReplayGainCalculator, LeavesFilesAlone) {
    stationFolders station;
    const std::string tagged = station.make("tagged.mp3");
    run("/usr/bin/python3 -c 'import sys, mutagen.id3 as m; t = m.ID3(); "
        "t.add(m.TXXX(encoding=0, desc=\"replaygain_track_gain\", text=[\"-1.00 dB\"])); t.save(sys.argv[1])' " +
        quoted(tagged));
    // a gain tag playback cannot read is still a tag: measuring again would only append a second one
    const std::string unreadable = station.make("unreadable.flac");
    run("metaflac --set-tag=REPLAYGAIN_TRACK_GAIN=abc " + quoted(unreadable));
    // A replacement placed under one of two hard-linked names would leave the other name with the
    // old data, so such a file has to stay as it is.
    const std::string twoLinks = station.make("two.flac");
    ASSERT_EQ(link(twoLinks.c_str(), station.song("other-name.flac").c_str()), 0);
    const std::string aac = station.song("x.aac");
    testSupport::writeFile(aac, std::string(4000, 'A'));
    const std::string wav = station.make("w.wav");
    // a rate the analysis has no filter for
    const std::string oddRate = station.song("odd.flac");
    // 37800 is one of the rates for which replayGainAnalysis::create returns null.
    run("sox -R -n -r 37800 -c 2 -b 16 " + quoted(station.folder.file("odd.wav")) + " synth 1 sine 440");
    run("flac -s -o " + quoted(oddRate) + " " + quoted(station.folder.file("odd.wav")));
    const std::string afterAll = station.make("last.ogg");

    struct row {
        std::string path;
        std::string line; // what the log says about it, or empty
    };
    // An empty line means that the log is not checked for that row, not that it must be silent.
    // The text for the odd rate stops before the path, which hasLine accepts because it looks for
    // a fragment.
    const std::vector<row> rows = {
        {tagged, ""},
        {unreadable, ""},
        {twoLinks, "[RGCALC] calcFileGain " + twoLinks + " has 2 hard links; left as it is"},
        {aac, "[RGCALC] No decoder found for " + aac},
        {wav, ""},
        {oddRate, "[RGCALC] analyzeFile no audio analysed for file "},
    };
    std::vector<fileState> before;
    std::vector<std::string> paths;
    for (const row& r : rows) {
        before.emplace_back(r.path);
        paths.push_back(r.path);
    }
    // The good file comes last and stays out of rows: it must be measured, which shows that the
    // refusals before it do not end the thread.
    paths.push_back(afterAll);
    configuredOptions options(station.folder, station.options());
    testQueue queue(paths);
    channelCapture lines(metadataLog());
    runOver(queue);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].path);
        const fileState after(rows[i].path);
        EXPECT_EQ(after.bytes, before[i].bytes);
        // Equal bytes alone would not notice an identical copy put in the file's place or the same
        // content written again; the inode shows the first and the modification time the second.
        EXPECT_EQ(after.info.st_ino, before[i].info.st_ino);
        EXPECT_EQ(after.info.st_mtim.tv_nsec, before[i].info.st_mtim.tv_nsec);
        if (!rows[i].line.empty()) {
            EXPECT_TRUE(hasLine(lines, 'E', rows[i].line)) << rows[i].line;
        }
    }
    for (const std::string& path : {tagged, unreadable})
        EXPECT_FALSE(hasLine(lines, 'I', "Calculating replay gain for " + path)) << "a tagged file was measured";
    EXPECT_NE(gainTagOf(afterAll), "") << "the file after the failures was not measured";
    EXPECT_TRUE(station.workLeft().empty());
}

// The gain is still calculated and logged, but nothing reaches the file. The mode 0640 is set
// before the snapshot, so a file created anew with default rights would differ.
TEST(ReplayGainCalculator, DontWriteLeavesTheFileAsItWas) {
    stationFolders station;
    configuredOptions options(station.folder, station.options("replaygaindontwrite=1\nrgcalcdebug=1\n"));
    const std::string path = station.make("a.ogg");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const fileState before(path);
    testQueue queue({path});
    channelCapture lines(metadataLog());
    runOver(queue);
    const fileState after(path);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.info.st_ino, before.info.st_ino);
    EXPECT_EQ(after.info.st_mode, before.info.st_mode);
    EXPECT_TRUE(hasLine(lines, 'D', "[RGCALC] Result is "));
    EXPECT_TRUE(hasLine(lines, 'I', "[RGCALC] DO NOT WRITE set. File not updated"));
    EXPECT_TRUE(station.workLeft().empty());
}

// A file rewritten while it is analysed keeps what was written into it meanwhile.
TEST(ReplayGainCalculator, AFileChangedDuringTheAnalysisIsLeftAlone) {
    stationFolders station;
    configuredOptions options(station.folder, station.options());
    const std::string path = station.make("a.mp3");
    std::string rewritten;
    replayGainCalculator::hooks hooks;
    // Runs on the calculator's thread after the analysis and before the file is replaced. The
    // added text changes the length too, so the change can be seen even if the file time is too
    // coarse to tell. The test reads the captured string only after runOver has joined that
    // thread.
    hooks.beforePlacing = [&](const std::string& original) {
        rewritten = testSupport::readFile(original) + "more";
        testSupport::writeFile(original, rewritten);
    };
    testQueue queue({path});
    channelCapture lines(metadataLog());
    runOver(queue, hooks);
    EXPECT_EQ(testSupport::readFile(path), rewritten);
    EXPECT_TRUE(hasLine(lines, 'E', "[RGCALC] calcFileGain " + path + " changed during analysis; left as it is"));
    EXPECT_TRUE(station.workLeft().empty());
}

// The placing cannot write its temporary (a file size limit, in a child of its own): nothing changes,
// and no temporary is left beside the file or in the work folder.
TEST(ReplayGainCalculator, AFailedPlacingLeavesTheOriginal) {
    stationFolders station;
    const std::string path = station.make("a.flac");
    const std::string before = testSupport::readFile(path);
    // The fork comes before any calculator thread exists, and the child starts its own. A file
    // size limit holds for a whole process, so setting it in the child leaves the test program
    // free to write.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends a child that hangs, so that waitpid returns and the test fails instead of blocking.
        alarm(60);
        // By default this signal kills the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the calculator can handle.
        signal(SIGXFSZ, SIG_IGN);
        configuredOptions options(station.folder, station.options());
        replayGainCalculator::hooks hooks;
        hooks.beforePlacing = [](const std::string&) {
            // Set only now so that the files written during the earlier steps are not hit. The
            // soft limit of one byte stops the write, and the hard limit stays open.
            const rlimit limit{1, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
        };
        testQueue queue({path});
        channelCapture lines(metadataLog());
        runOver(queue, hooks);
        // Leaves without running destructors, so the child's copy of station cannot touch the
        // folder that the parent still examines. Failed checks in the child do not reach the
        // parent; the exit status alone carries the result, 0 when the expected line was logged
        // and 3 when not.
        _exit(hasLine(lines, 'E', "[RGCALC] calcFileGain could not write the replacement of " + path) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(testSupport::readFile(path), before);
    EXPECT_EQ(station.musicNames(), std::vector<std::string>{"a.flac"});
    EXPECT_TRUE(station.workLeft().empty());
}

TEST(ReplayGainCalculator, AStopDuringTheAnalysisEndsTheFile) {
    stationFolders station;
    configuredOptions options(station.folder, station.options());
    const std::string path = station.make("a.flac");
    const std::string before = testSupport::readFile(path);
    replayGainCalculator::hooks hooks;
    // Sets the stop flag from inside the analysis, so the file is abandoned between two blocks and
    // runOver ends its wait by the flag.
    hooks.betweenBlocks = [] { setStopRequested(true); };
    testQueue queue({path});
    channelCapture lines(metadataLog());
    runOver(queue, hooks);
    EXPECT_TRUE(hasLine(lines, 'E', "[RGCALC] analyzeFile killed"));
    EXPECT_TRUE(hasLine(lines, 'I', "[RGCALC] Thread exiting"));
    EXPECT_EQ(testSupport::readFile(path), before);
    EXPECT_TRUE(station.workLeft().empty());
}

// Playback waits for the head start: with the default run-ahead of 2 it comes once the second file
// is done; with the calculator off, at once.
TEST(ReplayGainCalculator, HeadStartFollowsTheRunAhead) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        stationFolders station;
        configuredOptions options(station.folder, on ? station.options() : "calculatereplaygain=0\n");
        std::vector<std::string> songs = {station.make("1.ogg"), station.make("2.ogg"), station.make("3.ogg")};
        std::string list;
        for (const auto& song : songs)
            list += song + "\n";
        playlistMgr manager([] { return 0; }, [](int32_t) {});
        // Declared after manager and therefore destroyed before it, while the object it was given
        // still exists.
        testSupport::scopedGlobal<playlistMgr> installed(gPlaylistMgr, &manager);
        // The head start is state of the whole process: the pass with the calculator on sets it,
        // and the next pass would otherwise find it set before its own thread has started.
        resetReplayGainHeadStart();
        // The three songs are queued before the thread starts and before the observer is set, so
        // the calculator has to find them without being woken.
        manager.registerPlaylist("rg", uniString::utf8(station.folder.write("rg.lst", list)), true);

        // Filled on the calculator's thread, one entry before each file is placed. In the pass
        // with the calculator on it is read only after the third file has its tag, when all three
        // entries have been made.
        std::vector<bool> setWhenPlaced;
        replayGainCalculator::hooks hooks;
        hooks.beforePlacing = [&](const std::string&) { setWhenPlaced.push_back(replayGainHeadStartIsSet()); };
        setStopRequested(false);
        Tthread<replayGainCalculator> calculator(replayGainFeedOfRun(), replayGainDecoderMakerOfRun(), hooks);
        manager.setReplayGainQueuedObserver([&calculator] { calculator.wake(); });
        calculator.start();
        EXPECT_TRUE(waitUntil([] { return replayGainHeadStartIsSet(); }));
        if (on) {
            EXPECT_TRUE(waitUntil([&] { return gainTagOf(songs[2]) != ""; })) << "third file not measured";
            // While the second file is being placed the head start is still missing; it has been
            // given by the time the third gets there. That puts it after the completion of the
            // second file.
            EXPECT_EQ(setWhenPlaced, (std::vector<bool>{false, false, true}));
        } else {
            EXPECT_TRUE(setWhenPlaced.empty());
        }
        setStopRequested(true);
        calculator.join();
        // The observer refers to the calculator, so it is removed before the calculator goes out
        // of scope, and after the join, when nothing is left to wake.
        manager.setReplayGainQueuedObserver(nullptr);
        setStopRequested(false);
        if (!on) {
            // Checked after the join, when the thread can no longer write a tag.
            EXPECT_EQ(gainTagOf(songs[0]), "") << "measured while switched off";
        }
    }
}

// Files queued while the calculator waits wake it; it does not poll for them.
TEST(ReplayGainCalculator, AQueuedPlaylistWakesIt) {
    stationFolders station;
    configuredOptions options(station.folder, station.options());
    const std::string song = station.make("late.ogg");
    playlistMgr manager([] { return 0; }, [](int32_t) {});
    testSupport::scopedGlobal<playlistMgr> installed(gPlaylistMgr, &manager);
    resetReplayGainHeadStart();
    setStopRequested(false);
    Tthread<replayGainCalculator> calculator(replayGainFeedOfRun(), replayGainDecoderMakerOfRun());
    manager.setReplayGainQueuedObserver([&calculator] { calculator.wake(); });
    calculator.start();
    // With no playlist registered the head start comes at once. Waiting for it makes sure that the
    // calculator has already found nothing to do before the playlist arrives, so the song is not
    // simply met on the first look.
    EXPECT_TRUE(waitUntil([] { return replayGainHeadStartIsSet(); })) << "no head start with nothing to do";
    // Registering the list queues its song and calls the observer, which wakes the thread.
    manager.registerPlaylist("late", uniString::utf8(station.folder.write("late.lst", song + "\n")), true);
    EXPECT_TRUE(waitUntil([&] { return gainTagOf(song) != ""; })) << "the queued file was not measured";
    setStopRequested(true);
    calculator.join();
    manager.setReplayGainQueuedObserver(nullptr);
    setStopRequested(false);
}

// The gain written agrees with independent programs that measure the same file by the same method.
TEST(ReplayGainCalculator, AgreesWithIndependentTools) {
    struct row {
        const char* type;
        int rate;
        const char* tool;    // run on an untouched copy; prints the track gain
        const char* pattern; // captures the gain from the tool's output
        double tolerance;
    };
    // The tools print "dB" where the calculator writes "db", hence separate patterns. The mp3gain
    // pattern skips a column of whole numbers and captures the decimal column after it; its
    // heading line cannot match because it holds letters.
    const row rows[] = {
        {"flac", 44100, "metaflac --add-replay-gain {} && metaflac --show-tag=REPLAYGAIN_TRACK_GAIN {}",
         "REPLAYGAIN_TRACK_GAIN=([-+0-9.]+) dB", 0.01},
        {"flac", 48000, "metaflac --add-replay-gain {} && metaflac --show-tag=REPLAYGAIN_TRACK_GAIN {}",
         "REPLAYGAIN_TRACK_GAIN=([-+0-9.]+) dB", 0.01},
        {"ogg", 44100, "vorbisgain -d -n {}", "([-+0-9.]+) dB \\|", 0.01},
        {"ogg", 48000, "vorbisgain -d -n {}", "([-+0-9.]+) dB \\|", 0.01},
        {"mp3", 44100, "mp3gain -s s -o {}", "\\t[0-9-]+\\t([-+0-9.]+)\\t", 0.1},
    };
    stationFolders station;
    configuredOptions options(station.folder, station.options());
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " at " + std::to_string(r.rate));
        const std::string wav = station.folder.file("oracle.wav");
        run("sox -R -n -r " + std::to_string(r.rate) + " -c 2 -b 16 " + quoted(wav) +
            " synth 10.5 pinknoise vol 0.4 : synth 2 sine 1000 vol 0.9");
        const std::string path = station.song(std::string("oracle.") + r.type);
        const std::string copy = station.folder.file(std::string("copy.") + r.type);
        // Two rows share the name oracle.flac. The -f lets flac overwrite the file of the earlier
        // row, whose gain tag would otherwise make the calculator pass it over.
        run(std::string(r.type) == "flac" ? "flac -s -f -o " + quoted(path) + " " + quoted(wav) :
            std::string(r.type) == "ogg"  ? "oggenc -Q -o " + quoted(path) + " " + quoted(wav) :
                                            "lame --quiet " + quoted(wav) + " " + quoted(path));
        // The copy is made before the calculator runs, since a tool such as metaflac writes its
        // own gain into the file it measures.
        run("cp " + quoted(path) + " " + quoted(copy));
        testQueue queue({path});
        runOver(queue);
        const std::string ours = gainTagOf(path);
        std::smatch found;
        // The set of characters includes e, so a gain written with an exponent is captured whole.
        const std::regex written("REPLAYGAIN_TRACK_GAIN=([-+0-9.e]+) db");
        ASSERT_TRUE(std::regex_search(ours, found, written)) << ours;
        // The value is taken out here because the second search reuses the same match object.
        const double gain = std::stod(found[1]);

        std::string command = r.tool;
        // Replaces one placeholder per pass until none is left, as the metaflac command names the
        // file twice. The path put in must not contain the placeholder itself, or the loop would
        // not end.
        for (std::size_t at; (at = command.find("{}")) != std::string::npos;)
            command.replace(at, 2, quoted(copy));
        const std::string report = run(command);
        ASSERT_TRUE(std::regex_search(report, found, std::regex(r.pattern))) << report;
        EXPECT_NEAR(gain, std::stod(found[1]), r.tolerance) << report;
    }
}
