/*
 * Loads playlist files and holds the entries of the main list between loads. A load compares the
 * path with m_mainPath: the main list is read once, cached whole and filtered per caller, while
 * other lists go straight from the reader to the caller. The path must be set before a load can
 * match it. m_entries counts only while m_valid is true, and m_lock guards all three.
 */
#include "programming/playlists/files/playlistFileCache.h"

#include <string>
#include <utility>

#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "programming/playlists/entries/commandEntry.h"
#include "programming/playlists/files/playlistFileReader.h"
#include "programming/playlists/playlistLog.h"

void playlistFileCache::setMainPath(const uniString::utf8& path) {
    stackLock guard(m_lock);
    m_mainPath = path;
}

uniString::utf8 playlistFileCache::mainPath() const {
    stackLock guard(m_lock);
    return m_mainPath;
}

void playlistFileCache::invalidate() {
    stackLock guard(m_lock);
    // The old entries stay in m_entries, but load() no longer looks at them once the flag is down.
    m_valid = false;
}

bool playlistFileCache::valid() const {
    stackLock guard(m_lock);
    return m_valid;
}

void playlistFileCache::load(const uniString::utf8& path, const playlistCommandRight& commands,
                             std::vector<fileEntry>& out) {
    playlistLog().info("[PLAYLISTMGR] Playlist load from file " + logEscape(path.toStdString()));
    if (gOptions.playlistdebug())
        playlistLog().debug("[PLAYLISTMGR] Root path is " +
                            logEscape(playlistFileReader::rootFolderOf(path).toStdString()));

    // The lock is held across the file read, so a second thread asking for the main list waits and
    // then finds it cached.
    stackLock guard(m_lock);
    // Without the test for an empty main path, a load with an empty path would count as the main
    // list.
    const bool isMain = !m_mainPath.empty() && path == m_mainPath;
    if (isMain && m_valid) {
        playlistLog().info("[PLAYLISTMGR] Loading playlist from cache");
        appendAllowed(m_entries, commands, out);
        return;
    }

    if (isMain) {
        // the main list is read whole for the cache, whoever asks; the right is applied to the copy
        cacheMain(readMain(commands.listName, playlistFileReader::warningSink()));
        appendAllowed(m_entries, commands, out);
    } else {
        std::vector<fileEntry> read;
        playlistFileReader(path, commands).readInto(read);
        out.insert(out.end(), read.begin(), read.end());
    }
    playlistLog().info("[PLAYLISTMGR] Load complete");
}

std::vector<fileEntry> playlistFileCache::readMain(const uniString::utf8& listName,
                                                   const playlistFileReader::warningSink& warnings) {
    std::vector<fileEntry> read;
    playlistFileReader(m_mainPath, playlistCommandRight::trusted(listName), warnings).readInto(read);
    return read;
}

void playlistFileCache::cacheMain(std::vector<fileEntry> read) {
    playlistLog().info("[PLAYLISTMGR] Caching playlist " + logEscape(m_mainPath.toStdString()));
    // Reached only after a complete read: when the reader throws, the old entries and the flag
    // stay untouched.
    m_entries = std::move(read);
    m_valid = true;
}

bool playlistFileCache::reloadMain(const std::function<bool(const std::vector<fileEntry>&)>& usable) {
    stackLock guard(m_lock);
    // the load that takes the list from the cache next logs its "Playlist load from file" line
    std::vector<std::string> warnings;
    std::size_t moreWarnings = 0;
    // The empty name never shows in a log line, because readMain gives a trusted right and a
    // trusted list has no ignored commands. With 250 warnings, 100 are kept and moreWarnings ends
    // at 150.
    std::vector<fileEntry> read = readMain(uniString::utf8(), [&](const std::string& text) {
        if (warnings.size() < maxDeferredWarnings)
            warnings.push_back(text);
        else
            ++moreWarnings;
    });
    // usable() runs with m_lock held and before anything is logged or cached, so a refusal leaves
    // no trace here.
    if (!usable(read))
        return false;
    for (const std::string& text : warnings)
        playlistLog().warning(text);
    if (moreWarnings > 0)
        playlistLog().warning("[PLAYLISTMGR] " + toString(static_cast<unsigned long long>(moreWarnings)) +
                              " more warnings reading playlist " + logEscape(m_mainPath.toStdString()));
    cacheMain(std::move(read));
    return true;
}

void playlistFileCache::appendAllowed(const std::vector<fileEntry>& entries, const playlistCommandRight& commands,
                                      std::vector<fileEntry>& out) {
    for (const fileEntry& entry : entries) {
        // An entry is dropped from the caller's copy only, so a later caller with the right still
        // gets it from the cache.
        if (!commands.mayRun && isCommandEntry(entry.fileEntryPath()))
            logIgnoredCommandEntry(commands);
        else
            out.push_back(entry);
    }
}
