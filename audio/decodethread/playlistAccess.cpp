/*
 * Binds the decode thread's playlist calls to the playlist manager, looking the global up at each
 * nextSong, so the access can be built before the manager exists and a null one throws.
 */
#include "audio/decodethread/playlistAccess.h"

#include <stdexcept>

#include "programming/playlists/playlistMgr.h"

namespace {

playlistMgr& manager()
{
    playlistMgr* m = gPlaylistMgr;
    if (!m)
        throw std::runtime_error("No playlist manager");
    return *m;
}

} // namespace

playlistAccess playlistManagerAccess()
{
    playlistAccess access;
    access.waitHeadStart = [] { playlistMgr::waitReplayGainHeadStart(); };
    access.nextSong = [] { return manager().getNextFile(); };
    access.extensionXml = [](songRecord& record) { return playlistMgr::buildExtensionXML(record); };
    return access;
}
