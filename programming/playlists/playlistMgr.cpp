#include "programming/playlists/playlistMgr.h"

#include "base/threads/stackLock.h"

playlistMgr* gPlaylistMgr = nullptr;

void playlistMgr::registerPlaylists(const registry_t& playlists)
{
    stackLock guard(m_lock);
    for (const auto& entry : playlists)
        m_registry[entry.first] = entry.second;
}

playlistMgr::registry_t playlistMgr::copyRegistry() const
{
    stackLock guard(m_lock);
    return m_registry;
}
