// What a long main list costs the heap: an entry costs its path and a few words, also while a reload
// request swaps the old list for a fresh read of the file.

#include <gtest/gtest.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// a sanitizer keeps a heap of its own; this comes from its runtime, whose header not every compiler ships
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <filesystem>

#include "programming/playlists/playlistLog.h"
#include "tests/programming/playlists/playlistMgrTestSupport.h"
#include "tests/support/channelCapture.h"

using namespace playlistMgrTest;

namespace {

constexpr int kEntries = 100000;
constexpr std::size_t kListBound = 40u << 20;
constexpr std::size_t kSwapBound = 2 * kListBound;

// the bytes the program holds on the heap (what it asked for, without the allocator's own overhead)
std::size_t heldHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST(PlaylistMgrMemory, AnEntryCostsItsPathAndAFewWords)
{
    tempFolder folder;
    const std::string track = folder.file("music/Some Artist Name/Some Album Title/01 - Some Track Title.mp3");
    std::filesystem::create_directories(std::filesystem::path(track).parent_path());
    writeFile(track, "");
    std::string content;
    for (int i = 0; i < kEntries; ++i)
        content += track + "\n";
    const std::string list = folder.write("main.lst", content);
    content = std::string();

    optionScope options(optionList{{"shuffle", "1"}, {"nextlookahead", "3"}, {"calculatereplaygain", "0"}});
    channelCapture log(playlistLog());
    const std::size_t before = heldHeapBytes();
    std::size_t peak = 0;
    std::size_t draws = 0;
    {
        // the shuffle draws while the new list and the old one are both held: it samples the heap there
        playlistMgr manager(
            [&] {
                if (++draws % 1000 == 0)
                    peak = std::max(peak, heldHeapBytes());
                return 0;
            },
            [](int32_t) {});
        manager.loadMainPlaylist(list, "", "");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(currentOf(manager.getNextFile()), track);
        const std::size_t held = heldHeapBytes() - before;
        EXPECT_LE(held, kListBound) << held / kEntries << " bytes an entry";

        peak = 0;
        playlistReloadRequest = 1;
        EXPECT_EQ(currentOf(manager.getNextFile()), track);
        ASSERT_GT(peak, 0u);
        EXPECT_LE(peak - before, kSwapBound) << (peak - before) / kEntries << " bytes an entry during the swap";
        const std::size_t afterReload = heldHeapBytes() - before;
        EXPECT_LE(afterReload, kListBound) << afterReload / kEntries << " bytes an entry after the reload";
    }
}

} // namespace
