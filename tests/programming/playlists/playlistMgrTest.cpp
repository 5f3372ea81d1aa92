// The playlist registry: registration merges by name; a copy is a snapshot, also while others register.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "programming/playlists/playlistMgr.h"

namespace {

// The second call replaces the path of b, adds c and leaves a alone. Registering d afterwards must
// not show in the copy taken before it.
TEST(PlaylistMgr, RegistrationMergesByName)
{
    playlistMgr manager;
    EXPECT_TRUE(manager.copyRegistry().empty());
    manager.registerPlaylists({{"a", "/p/a.lst"}, {"b", "/p/b.lst"}});
    manager.registerPlaylists({{"b", "/q/b.lst"}, {"c", "/p/c.lst"}});
    const playlistMgr::registry_t expected = {{"a", "/p/a.lst"}, {"b", "/q/b.lst"}, {"c", "/p/c.lst"}};
    playlistMgr::registry_t copy = manager.copyRegistry();
    EXPECT_EQ(copy, expected);
    manager.registerPlaylists({{"d", "/p/d.lst"}});
    EXPECT_EQ(copy, expected);
}

TEST(PlaylistMgr, CopiesWhileAnotherThreadRegisters)
{
    playlistMgr manager;
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i)
            manager.registerPlaylists({{std::to_string(i), "/p/" + std::to_string(i)}});
    });
    std::size_t last = 0;
    for (int i = 0; i < 500; ++i) {
        const std::size_t size = manager.copyRegistry().size();
        // The writer only adds new names, so a later copy can't be smaller. How far the writer has
        // got is up to the scheduler, so equal sizes are fine.
        EXPECT_GE(size, last);
        last = size;
    }
    // The exact count holds only once the writer has finished, and a thread still joinable at its
    // destruction would end the program.
    writer.join();
    EXPECT_EQ(manager.copyRegistry().size(), 500u);
}

} // namespace
