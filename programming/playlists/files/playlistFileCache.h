#pragma once
// Reads playlist files for the playlist manager and keeps the single-slot cache of the main
// playlist. One mutex guards the cache and every read, so two threads never read or fill the
// cache at once. When the manager's own mutex is held too, it is taken before this one.

#include <functional>
#include <vector>

#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "programming/playlists/entries/fileEntry.h"
#include "programming/playlists/files/playlistCommandRight.h"
#include "programming/playlists/files/playlistFileReader.h"

class playlistFileCache {
public:
    playlistFileCache() = default;
    playlistFileCache(const playlistFileCache&) = delete;
    playlistFileCache& operator=(const playlistFileCache&) = delete;

    void setMainPath(const uniString::utf8& path);
    uniString::utf8 mainPath() const;
    // a reload request: the next read of the main path goes to the file again
    void invalidate();
    bool valid() const;

    // Appends the entries of the list at path to out. The main list comes from the cache once
    // read. Command entries are kept only when the right allows them; the cache itself always
    // keeps the main list whole. Throws "no playlist file found " + path; out and the cache are
    // then unchanged.
    void load(const uniString::utf8& path, const playlistCommandRight& commands, std::vector<fileEntry>& out);

    // A reload request: reads the main list again and takes it into the cache only when usable()
    // accepts its entries; otherwise the cache stays as it was and false is returned. The read's
    // warnings are logged only for a list that is taken (at most maxDeferredWarnings of them and a
    // count of the rest), so a damaged file costs no line per line. Throws as load does.
    bool reloadMain(const std::function<bool(const std::vector<fileEntry>&)>& usable);

    static constexpr std::size_t maxDeferredWarnings = 100;

private:
    // the main list read whole (the right of a trusted list of that name); under the lock
    std::vector<fileEntry> readMain(const uniString::utf8& listName, const playlistFileReader::warningSink& warnings);
    // takes a read of the main list into the cache; under the lock
    void cacheMain(std::vector<fileEntry> read);
    static void appendAllowed(const std::vector<fileEntry>& entries, const playlistCommandRight& commands,
                              std::vector<fileEntry>& out);

    mutable Wexo_namespace::mutex m_lock;
    uniString::utf8 m_mainPath;
    std::vector<fileEntry> m_entries;
    bool m_valid = false;
};
