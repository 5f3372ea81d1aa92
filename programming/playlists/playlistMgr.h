#pragma once
// The playlist manager: the registry of named playlists (symbolic name to playlist file path).

#include <atomic>
#include <cstdint>
#include <map>

#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"

class playlistMgr {
public:
    using registry_t = std::map<uniString::utf8, uniString::utf8>;

    playlistMgr() = default;
    playlistMgr(const playlistMgr&) = delete;
    playlistMgr& operator=(const playlistMgr&) = delete;

    // adds every playlist of the map; a name already registered takes the new path
    void registerPlaylists(const registry_t& playlists);
    // a copy taken under the manager's own lock, released before returning
    registry_t copyRegistry() const;

private:
    mutable Wexo_namespace::mutex m_lock;
    registry_t m_registry;

    // ---- the main playlist (start-up) ----
public:
    // keeps the main playlist path and the priority and archive folders; reads no file yet
    void loadMainPlaylist(const uniString::utf8& mainPlaylist, const uniString::utf8& priorityFolder,
                          const uniString::utf8& archiveFolder);

private:
    uniString::utf8 m_mainPlaylist;
    uniString::utf8 m_priorityFolder;
    uniString::utf8 m_archiveFolder;
};

// the one playlist manager of a run; null while none exists
extern playlistMgr* gPlaylistMgr;

// 1 asks for a fresh read of the main playlist; set by the main thread, taken by the manager with
// one atomic exchange
extern std::atomic<int32_t> playlistReloadRequest;
