#pragma once
// The playlist manager: the registry of named playlists (symbolic name to playlist file path).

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
};

// the one playlist manager of a run; null while none exists
extern playlistMgr* gPlaylistMgr;
