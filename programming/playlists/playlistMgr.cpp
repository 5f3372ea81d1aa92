#include "programming/playlists/playlistMgr.h"

#include "base/threads/stackLock.h"

playlistMgr* gPlaylistMgr = nullptr;
std::atomic<int32_t> playlistReloadRequest{0};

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

void playlistMgr::loadMainPlaylist(const uniString::utf8& mainPlaylist, const uniString::utf8& priorityFolder,
                                   const uniString::utf8& archiveFolder)
{
    stackLock guard(m_lock);
    m_mainPlaylist = mainPlaylist;
    m_priorityFolder = priorityFolder;
    m_archiveFolder = archiveFolder;
}
