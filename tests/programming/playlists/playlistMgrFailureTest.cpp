// Every failure path of the manager leaves no descriptor open (the sanitizer build checks memory).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "programming/playlists/playlistLog.h"
#include "tests/programming/playlists/playlistMgrTestSupport.h"
#include "tests/support/channelCapture.h"

using namespace playlistMgrTest;

namespace {

// Puts one manager through a series of failing operations and checks after each that the number of
// open descriptors is back at its starting value. The setup loads a main list, registers a missing
// list and a list of commands, and activates the latter, so the later steps depend on that state
// and on running in order. The last part drops a list into the priority folder that cannot be
// moved away, and follows which track is handed out next.
TEST(PlaylistMgrFailures, LeaveNoDescriptorOpen)
{
    station s;
    const std::string priority = s.folder() + "/priority";
    std::filesystem::create_directories(priority);
    optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "2"}, {"playlistdebug", "1"}});
    channelCapture log(playlistLog());
    managerUnderTest m;
    // the archive folder is missing: uploads cannot be stored and found lists cannot be moved
    m.manager.loadMainPlaylist(s.list("main.lst", "a.mp3\n"), priority, s.folder() + "/archive");
    // Three commands that give no track: one exits with status 3, one kills its own shell, and one
    // prints a single blank. $$ is the process id of the shell running the line.
    const std::string commands = s.list("commands.lst", "#!sh -c 'exit 3'\n#!kill -9 $$ ;\n#!printf ' '\n");
    m.manager.registerPlaylists({{"gone", s.file("gone.lst")}, {"commands", commands}});
    // The command steps below need this list to be active, so the test stops here if it is not.
    ASSERT_TRUE(m.manager.activatePlaylist(7, "commands", false, 5, false, 0, 0));

    using step = std::function<void()>;
    // Steps that report failure by their result check it themselves; the others may throw or
    // return, and only their descriptors matter. The two command steps make the same call and
    // differ by how far the command list has advanced.
    const std::vector<std::pair<const char*, step>> failures = {
        {"unknown name", [&] { EXPECT_FALSE(m.manager.activatePlaylist(1, "x", true, 1, false, 0, 0)); }},
        {"missing list", [&] { EXPECT_FALSE(m.manager.activatePlaylist(1, "gone", true, 1, false, 0, 0)); }},
        {"replay gain of a missing list", [&] { m.manager.registerPlaylist("y", s.file("y.lst"), true); }},
        {"data of an unknown name", [&] {
             std::vector<fileEntry> out;
             m.manager.getPlaylistData("x", out);
         }},
        {"data of a missing list", [&] {
             std::vector<fileEntry> out;
             m.manager.getPlaylistData("gone", out);
         }},
        {"bad entry", [&] { m.manager.savePlaylistFile("z", {std::string("a\0b", 3)}, false); }},
        {"no archive folder", [&] { m.manager.savePlaylistFile("z", {"a.mp3"}, false); }},
        {"command exit status", [&] { m.manager.getNextFile(); }},
        {"command killed", [&] { m.manager.getNextFile(); }},
        {"main deleted", [&] { m.manager.deletePlaylist("main", true); }},
        {"unknown deleted", [&] { m.manager.deletePlaylist("x", true); }},
        {"media file as main list",
         [&] { m.manager.loadMainPlaylist(s.file("a.mp3"), priority, s.folder() + "/archive"); }},
    };

    // Taken after the setup, so descriptors the manager already holds are part of the baseline.
    const std::size_t before = openDescriptorCount();
    for (const auto& failure : failures) {
        // An exception is one acceptable way to fail, so it is swallowed and the count is compared
        // on both paths.
        try {
            failure.second();
        } catch (const std::exception&) {
        }
        EXPECT_EQ(openDescriptorCount(), before) << failure.first;
    }

    // a found list that cannot be moved plays once from where it is, then stays there untried
    // while it is unchanged
    writeFile(priority + "/news.lst", s.file("b.mp3") + "\n");
    EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("b.mp3"));
    // Two rounds show that the outcome is stable: the main list's track comes back while the
    // unchanged file is still in the priority folder.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(currentOf(m.manager.getNextFile()), s.file("a.mp3"));
        EXPECT_TRUE(std::filesystem::exists(priority + "/news.lst"));
    }
    // The capture was opened before the first load, so these counts span the whole test.
    EXPECT_EQ(log.countPrefix("[PLAYLISTMGR] Could not move priority playlist " + priority + "/news.lst"), 2);
    EXPECT_EQ(log.countPrefix("[PLAYLISTMGR] Could not activate playlist `news_"), 0);
    EXPECT_EQ(openDescriptorCount(), before);
}

} // namespace
