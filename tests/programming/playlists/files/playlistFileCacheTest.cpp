// The main playlist's cache: filled by the first read of the main path, served until a reload
// request, never holding another list; command rights apply to every copy handed out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programming/playlists/files/playlistFileCache.h"
#include "programming/playlists/playlistLog.h"
#include "tests/programming/playlists/entries/support/playlistTestSupport.h"
#include "tests/support/channelCapture.h"

using namespace playlistTest;

namespace {

// Loads lists through a cache and judges it by two things: the paths that come back and the number
// of matching lines in the playlist log. The helper flattens the loaded entries to plain strings,
// so expectations compare whole lists in order. List files are rewritten on disk between loads, so
// the track returned shows whether the answer came from memory or from the file. The other tests
// apply command rights to cached copies and compare the debug lines of one load.
std::vector<std::string> load(playlistFileCache& cache, const std::string& path, const playlistCommandRight& right) {
    std::vector<fileEntry> out;
    cache.load(uniString::utf8(path), right, out);
    std::vector<std::string> paths;
    for (const fileEntry& entry : out)
        paths.push_back(entry.fileEntryPath().toStdString());
    return paths;
}

// Matched against the log text, so a change of wording in the cache has to be repeated here.
const std::string kCacheHit = "[PLAYLISTMGR] Loading playlist from cache";

} // namespace

// Each phase puts a different track in the main list: a.mp3 is cached, b.mp3 appears after the
// invalidation, c.mp3 after a failed read, and a.mp3 again through reloadMain. A stale answer
// would therefore show as the wrong letter.
TEST(playlistFileCache, theMainListIsReadOncePerReload) {
    tempFolder folder;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        writeFile(folder.file(name), "");
    const std::string main = folder.file("main.lst");
    const std::string other = folder.file("other.lst");
    writeFile(main, "a.mp3\n");
    writeFile(other, "a.mp3\n");
    const auto right = playlistCommandRight::trusted("main");

    playlistFileCache cache;
    cache.setMainPath(uniString::utf8(main));
    // Naming the main path reads nothing yet; it is the first load that makes the cache valid.
    EXPECT_FALSE(cache.valid());
    {
        // Each block opens its own capture, so its counts cover that phase alone.
        channelCapture log(playlistLog());
        EXPECT_EQ(load(cache, main, right), std::vector<std::string>{folder.file("a.mp3")});
        EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Caching playlist " + main), 1);
        EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Playlist load from file " + main), 1);
        EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Load complete"), 1);
        EXPECT_EQ(log.count('I', kCacheHit), 0);
    }
    EXPECT_TRUE(cache.valid());

    // Both files change while the cache stays valid. The main list must still answer a.mp3, and
    // the other list must already answer b.mp3.
    writeFile(main, "b.mp3\n");
    writeFile(other, "b.mp3\n");
    {
        channelCapture log(playlistLog());
        EXPECT_EQ(load(cache, main, right), std::vector<std::string>{folder.file("a.mp3")});
        EXPECT_EQ(log.count('I', kCacheHit), 1);
        // other lists are read from their file every time
        EXPECT_EQ(load(cache, other, right), std::vector<std::string>{folder.file("b.mp3")});
        // Still one hit, the one from the main list: loading the other list added none.
        EXPECT_EQ(log.count('I', kCacheHit), 1);
    }

    cache.invalidate();
    EXPECT_FALSE(cache.valid());
    EXPECT_EQ(load(cache, main, right), std::vector<std::string>{folder.file("b.mp3")});

    // a failed read leaves the cache as it was
    cache.invalidate();
    // The file is removed after the invalidation because a valid cache would answer from memory
    // and never notice the loss.
    ASSERT_EQ(std::remove(main.c_str()), 0);
    const std::size_t before = openDescriptorCount();
    EXPECT_THROW(load(cache, main, right), std::runtime_error);
    EXPECT_FALSE(cache.valid());
    EXPECT_EQ(openDescriptorCount(), before);
    // No second invalidate() is needed: the failed read left the cache invalid, so this load goes
    // to the file again.
    writeFile(main, "c.mp3\n");
    EXPECT_EQ(load(cache, main, right), std::vector<std::string>{folder.file("c.mp3")});

    // a reload and the load that takes its list: the file is named once
    writeFile(main, "a.mp3\n");
    {
        channelCapture log(playlistLog());
        // reloadMain() reads the file and the load after it is the cache hit, which is why the two
        // calls together log one read, one caching line and one hit.
        EXPECT_TRUE(cache.reloadMain([](const std::vector<fileEntry>&) { return true; }));
        EXPECT_EQ(load(cache, main, right), std::vector<std::string>{folder.file("a.mp3")});
        EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Playlist load from file " + main), 1);
        EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Caching playlist " + main), 1);
        EXPECT_EQ(log.count('I', kCacheHit), 1);
    }
}

TEST(playlistFileCache, commandRightsApplyToCachedCopies) {
    tempFolder folder;
    writeFile(folder.file("a.mp3"), "");
    const std::string main = folder.file("main.lst");
    writeFile(main, "#!next\na.mp3\n");
    const std::vector<std::string> whole{"#!next", folder.file("a.mp3")};
    const std::vector<std::string> withoutCommands{folder.file("a.mp3")};
    const std::string ignored = "[PLAYLISTMGR] Command entry ignored in playlist api";

    // Both orders are needed. A cache that kept the filtered list would lose "#!next" for the
    // trusted reader coming second, and one that handed out its copy unfiltered would leak it to
    // the untrusted reader coming second.
    for (bool untrustedFirst : {true, false}) {
        SCOPED_TRACE(untrustedFirst ? "untrusted read fills the cache" : "trusted read fills the cache");
        playlistFileCache cache;
        cache.setMainPath(uniString::utf8(main));
        channelCapture log(playlistLog());
        if (untrustedFirst) {
            EXPECT_EQ(load(cache, main, playlistCommandRight::untrusted("api")), withoutCommands);
            EXPECT_EQ(load(cache, main, playlistCommandRight::trusted("main")), whole);
        } else {
            EXPECT_EQ(load(cache, main, playlistCommandRight::trusted("main")), whole);
            EXPECT_EQ(load(cache, main, playlistCommandRight::untrusted("api")), withoutCommands);
        }
        // In either order one of the two loads is untrusted, giving one warning, and the second
        // load is served from memory, giving one hit.
        EXPECT_EQ(log.count('W', ignored), 1);
        EXPECT_EQ(log.count('I', kCacheHit), 1);
    }
}

TEST(playlistFileCache, debugLinesTellTheWay) {
    tempFolder folder;
    writeFile(folder.file("a.mp3"), "");
    const std::string list = folder.file("l.pls");
    writeFile(list, "[playlist]\nFile1=#!cmd\nFile2=a.mp3\n");
    const std::string root = folder.path() + "/";
    // The debug option has to be on before the load, as the lines are logged while the list is
    // read.
    optionScope options(optionList{{"playlistdebug", "1"}});

    playlistFileCache cache;
    channelCapture log(playlistLog());
    EXPECT_EQ(load(cache, list, playlistCommandRight::trusted("l")),
              (std::vector<std::string>{"#!cmd", folder.file("a.mp3")}));
    // Compared as a whole, so order counts too: the command entry is reported without any path
    // expansion, while a.mp3 is extracted, expanded against the root and then added.
    const std::vector<std::string> expected{
        "[PLAYLISTMGR] Root path is " + root,
        "[PLAYLISTMGR] List is in PLS format",
        "[PLAYLISTMGR] Playlist file extracted path is #!cmd",
        "[PLAYLISTMGR] Remote application entry",
        "[PLAYLISTMGR] #!cmd",
        "[PLAYLISTMGR] Playlist file extracted path is a.mp3",
        "[PLAYLISTMGR] Relative path expanded to " + root + "a.mp3",
        "[PLAYLISTMGR] New entry " + root + "a.mp3",
    };
    EXPECT_EQ(log.ofType('D'), expected);
}
