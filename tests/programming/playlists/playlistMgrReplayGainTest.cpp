// The replay-gain feed: newest registration first, entries one at a time, and the head start set
// once replaygainrunahead files were handed out or nothing is left.

#include <gtest/gtest.h>

#include "metadata/replaygain/replayGainHeadStart.h"
#include "config/config.h"
#include "programming/playlists/playlistLog.h"
#include "tests/programming/playlists/playlistMgrTestSupport.h"
#include "tests/config/configuredOptions.h"
#include "tests/support/channelCapture.h"

using namespace playlistMgrTest;

using configTest::configuredOptions;

namespace {


// Each case registers at most one list, then requests entries until the head start should be set.
// A request that finds the run-ahead already handed out sets it and still returns its own entry:
// with the default of 2 and five entries, requests 1 and 2 give a and b, and request 3 gives c and
// sets it.
TEST(PlaylistMgrReplayGain, HeadStartFollowsTheRunAhead)
{
    struct scenario {
        const char* runAhead; // empty: the default of 2
        int entries;          // of the one list registered for replay gain; -1: none registered
        int setAtRequest;     // the request after which the head start is set
    };
    // With one entry, request 2 comes back empty and sets the head start before the run-ahead is
    // reached; with no list, request 1 does. A run-ahead of -3 behaves like 0, so the first
    // request sets it.
    const std::vector<scenario> cases = {
        {"", 5, 3}, {"", 1, 2}, {"", -1, 1}, {"0", 3, 1}, {"-3", 3, 1}, {"4", 5, 5},
    };
    const char* names[] = {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"};
    for (const scenario& c : cases) {
        SCOPED_TRACE(std::string("run-ahead '") + c.runAhead + "' entries " + std::to_string(c.entries));
        station s;
        tempFolder configFolder;
        // An empty run-ahead writes a line holding only "#", which leaves the option at its
        // default.
        configuredOptions options(configFolder, std::string(*c.runAhead ? "replaygainrunahead=" : "#") + c.runAhead +
                                                    "\n");
        managerUnderTest m;
        if (c.entries >= 0) {
            std::string list;
            for (int i = 0; i < c.entries; ++i)
                list += std::string(names[i]) + "\n";
            m.manager.registerPlaylist("rg", s.list("rg.lst", list), true);
        }
        // The case before ended with the head start set, so this also checks that the state does
        // not carry over into a new manager's run.
        EXPECT_FALSE(replayGainHeadStartIsSet());
        for (int request = 1; request <= c.setAtRequest; ++request) {
            const fileEntry next = m.manager.nextReplayGainFile();
            const bool expectEntry = request <= c.entries;
            EXPECT_EQ(next.empty(), !expectEntry) << "request " << request;
            if (expectEntry) {
                EXPECT_EQ(next.fileEntryPath(), uniString::utf8(s.file(names[request - 1])));
            }
            // Comparing for equality catches a head start that is set too early as well as one
            // that is set too late.
            EXPECT_EQ(replayGainHeadStartIsSet(), request == c.setAtRequest) << "request " << request;
        }
        EXPECT_TRUE(playlistMgr::waitReplayGainHeadStart());
    }
}

// C is deleted after giving only e, so f must never appear. B and A then run dry in that order,
// newest first, while each list keeps its own order inside: c, d, a, b.
TEST(PlaylistMgrReplayGain, NewestListFirstAndDeletionEndsItsFeed)
{
    station s;
    channelCapture log(playlistLog());
    managerUnderTest m;
    m.manager.registerPlaylist("A", s.list("A.lst", "a.mp3\nb.mp3\n"), true);
    m.manager.registerPlaylist("B", s.list("B.lst", "c.mp3\nd.mp3\n"), true);
    m.manager.registerPlaylist("C", s.list("C.lst", "e.mp3\nf.mp3\n"), true);
    m.manager.registerPlaylist("plain", s.list("plain.lst", "a.mp3\n"), false);

    EXPECT_EQ(m.manager.nextReplayGainFile().fileEntryPath(), uniString::utf8(s.file("e.mp3")));
    m.manager.deletePlaylist("C", false);
    m.manager.deletePlaylist("plain", false);
    EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Deactivating playlist for replay gain C"), 1);
    // The list was registered with false, so the replay-gain feed never held it and deleting it
    // logs the not-found line.
    EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Could not deactivate playlist for replay gain with name plain. It was not "
                             "found."),
              1);

    std::vector<std::string> order;
    for (fileEntry next = m.manager.nextReplayGainFile(); !next.empty(); next = m.manager.nextReplayGainFile())
        order.push_back(next.fileEntryPath().toStdString());
    EXPECT_EQ(order, (std::vector<std::string>{s.file("c.mp3"), s.file("d.mp3"), s.file("a.mp3"), s.file("b.mp3")}));
    // The test never deletes B or A, so these lines can only come from the feed running through
    // them.
    EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Deactivating playlist for replay gain B"), 1);
    EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Deactivating playlist for replay gain A"), 1);
}

TEST(PlaylistMgrReplayGain, ConfiguredCalculationFeedsTheMainList)
{
    station s;
    tempFolder configFolder;
    configuredOptions options(configFolder, "calculatereplaygain=1\nshuffle=0\n");
    managerUnderTest m;
    m.manager.loadMainPlaylist(s.list("main.lst", "a.mp3\nb.mp3\n"), "", "");
    EXPECT_EQ(m.manager.nextReplayGainFile().fileEntryPath(), uniString::utf8(s.file("a.mp3")));
    // Playback starts at a although the feed has already handed it out: the two keep separate
    // positions in the main list.
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));

    // a registration that cannot read its list for replay gain registers nothing
    try {
        m.manager.registerPlaylist("gone", s.file("gone.lst"), true);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "no playlist file found " + s.file("gone.lst"));
    }
    EXPECT_EQ(m.manager.copyRegistry().count("gone"), 0u);
    // The feed goes on with the main list's second entry, so the failed registration neither took
    // the newest place nor moved the position.
    EXPECT_EQ(m.manager.nextReplayGainFile().fileEntryPath(), uniString::utf8(s.file("b.mp3")));
}

} // namespace
