/*
 * Keeps a registry of named lists and a queue of activated ones, ordered by falling priority. A
 * list is registered under a name, activation loads its entries through m_cache, and a record with
 * its own play order then joins the queue. Lists dropped into the priority folder take the same
 * path after a move into the archive. m_lock guards registry, queue and folders; registerBody,
 * deleteBody, activate and scanPriorityFolder do not take it themselves. loadMainPlaylist sets the
 * folders that the scan, storing and deletion rely on.
 */
#include "programming/playlists/playlistMgr.h"

#include <dirent.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/fileHelpers.h"
#include "base/util/numberText.h"
#include "base/util/pathHelpers.h"
#include "config/config.h"
#include "programming/playlists/files/archiveMove.h"
#include "programming/playlists/files/playlistFileStore.h"
#include "programming/playlists/playlistLog.h"
#include "programming/playlists/upcoming/upcomingSongsXml.h"

playlistMgr* gPlaylistMgr = nullptr;
std::atomic<int32_t> playlistReloadRequest{0};

namespace {

// the text is built only while debugging is on: a queue or registry text costs as much as the queue
template <typename textMaker>
void debug(const textMaker& makeText)
{
    if (gOptions.playlistdebug())
        playlistLog().debug(std::string(makeText()));
}

std::string escaped(const uniString::utf8& text) { return logEscape(text.toStdString()); }

std::string flag(bool value) { return value ? "1" : "0"; }

uniString::utf8 withTrailingSlash(const uniString::utf8& folder)
{
    // An empty folder stays empty: adding a slash would turn the working directory into the root
    // folder.
    if (folder.empty() || folder.back() == '/')
        return folder;
    return folder + "/";
}

uniString::utf8 stripExtension(const uniString::utf8& name)
{
    // Only the last dot counts: "day.old.lst" becomes "day.old", and a name without a dot comes
    // back whole.
    const std::size_t dot = name.rfind('.');
    return dot == uniString::utf8::npos ? name : uniString::utf8(name.substr(0, dot));
}

bool isMediaExtension(const uniString::utf8& extension)
{
    // The comparison is exact, so an extension in capitals matches only if it was lowered before
    // the call.
    for (const char* media : {"mp3", "mpeg", "wav", "flac", "ogg", "aac", "aacp"})
        if (extension == uniString::utf8(media))
            return true;
    return false;
}

// the resolved folder, or empty when it does not resolve; an empty folder is the working directory
std::string resolvedFolder(const std::string& folder)
{
    char resolved[PATH_MAX];
    // realpath fails for a folder that does not exist, and that failure becomes the empty result
    // callers test for.
    if (!realpath(folder.empty() ? "." : folder.c_str(), resolved))
        return std::string();
    return resolved;
}

// Lets a unique_ptr close the directory on each way out of the scan, exceptions included.
struct directoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

} // namespace

// Uses the C library's generator and no receiver for finished ids; the other constructor lets the
// caller supply both.
playlistMgr::playlistMgr() : playlistMgr([] { return std::rand(); }, {}) {}

playlistMgr::playlistMgr(randomSource random, finishedIdSink finishedIds)
    : m_random(std::move(random)), m_finishedIds(std::move(finishedIds))
{
    // a new manager starts without head start, also in a process that ran one before
    resetReplayGainHeadStart();
}

int playlistMgr::drawNumber()
{
    const int value = m_random();
    // Maps a negative draw onto zero and up: -1 gives 0 and INT_MIN gives INT_MAX, where a plain
    // negation of INT_MIN would overflow. The result goes into file and list names.
    return value < 0 ? -(value + 1) : value;
}

// ---- the registry ----

void playlistMgr::registerPlaylists(const registry_t& playlists)
{
    // insert leaves a name that is already registered as it is, unlike registerBody, which
    // replaces it. These lists may run commands, and their files are not opened here.
    stackLock guard(m_lock);
    for (const auto& entry : playlists)
        m_registry.insert({entry.first, registration{entry.second, true}});
}

playlistMgr::registry_t playlistMgr::copyRegistry() const
{
    stackLock guard(m_lock);
    registry_t copy;
    // The copy holds names and paths; the right to run commands is not carried along.
    for (const auto& entry : m_registry)
        copy[entry.first] = entry.second.path;
    return copy;
}

void playlistMgr::registerPlaylist(const uniString::utf8& name, const uniString::utf8& path, bool replayGain)
{
    stackLock guard(m_lock);
    // A list registered through this call gets no right to run commands, whatever its file holds.
    registerBody(name, path, replayGain, false);
}

void playlistMgr::registerBody(const uniString::utf8& name, const uniString::utf8& path, bool replayGain,
                               bool mayRunCommands)
{
    debug([&] {
        return "[PLAYLISTMGR] Registering playlist " + escaped(name) + ":" + escaped(path) + " : " + flag(replayGain);
    });
    const registration entry{path, mayRunCommands};
    // The file is read here only for the replay gain record. That happens before the registry is
    // touched, so an unreadable file throws and an earlier registration of the name survives.
    // Without replay gain a bad path shows up only when the list is loaded.
    if (replayGain) {
        std::vector<fileEntry> entries;
        loadPlaylistFile(path, mayRunCommands ? playlistCommandRight::trusted(name)
                                              : playlistCommandRight::untrusted(name),
                         entries);
        addReplayGainRecord(name, entries);
    }
    // Replaces an earlier entry of that name, including its right to run commands.
    m_registry[name] = entry;
    debug([&] { return "[PLAYLISTMGR] " + registryText(); });
}

playlistCommandRight playlistMgr::commandRightOf(const uniString::utf8& name) const
{
    // An unknown name gets no right. The lookup reads m_registry without locking, so the caller
    // must hold m_lock.
    const auto found = m_registry.find(name);
    const bool mayRun = found != m_registry.end() && found->second.mayRunCommands;
    return mayRun ? playlistCommandRight::trusted(name) : playlistCommandRight::untrusted(name);
}

uniString::utf8 playlistMgr::registryText() const
{
    uniString::utf8 text("Playlist registry\n");
    for (const auto& entry : m_registry)
        text = text + "name:" + escaped(entry.first) + " path:" + escaped(entry.second.path) + "\n";
    return text;
}

void playlistMgr::deletePlaylist(const uniString::utf8& name, bool deleteFile)
{
    stackLock guard(m_lock);
    // The main list is recognised by its registered name, not by its path.
    if (name == m_mainName)
        throw std::runtime_error("You cannot delete the main playlist");
    deleteBody(name, deleteFile);
}

void playlistMgr::deleteBody(const uniString::utf8& name, bool deleteFile)
{
    const auto found = m_registry.find(name);
    if (found == m_registry.end())
        throw std::runtime_error(name.toStdString() + " not found");
    debug([&] { return "[PLAYLISTMGR] Deleting playlist " + escaped(name) + " : " + flag(deleteFile); });
    // Copied before the erase, which destroys the registration that found points to.
    const uniString::utf8 path = found->second.path;
    m_registry.erase(found);
    // The registration is gone by now, so a file that is kept still leaves the list deleted from
    // the registry.
    if (deleteFile)
        keepFileOrUnlink(path);
    removeReplayGainRecord(name);
    debug([&] { return "[PLAYLISTMGR] " + registryText(); });
}

void playlistMgr::keepFileOrUnlink(const uniString::utf8& path) const
{
    // only files of the archive folder are ours to delete; a registered path may name any file
    const std::string text = path.toStdString();
    const std::size_t slash = text.rfind('/');
    // For "/arch/day_7.lst" this resolves "/arch/"; a path without a slash belongs to the working
    // directory.
    const std::string resolved = resolvedFolder(slash == std::string::npos ? std::string() : text.substr(0, slash + 1));
    // Both folders are resolved first, so links and ".." cannot make two different folders look
    // alike. A folder that does not resolve counts as outside, and so does a subfolder of the
    // archive, since the two must be equal.
    if (resolved.empty() || resolved != resolvedFolder(m_archiveFolder.toStdString())) {
        playlistLog().warning("[PLAYLISTMGR] Playlist file " + escaped(path) +
                              " is outside the archive folder and was kept");
        return;
    }
    fileUnlink(path);
}

// ---- reading and storing list files ----

void playlistMgr::loadPlaylistFile(const uniString::utf8& path, const playlistCommandRight& commands,
                                   std::vector<fileEntry>& entries)
{
    // The cache has its own lock. Callers that hold m_lock take it first, and that order must stay
    // the same everywhere.
    m_cache.load(path, commands, entries);
}

void playlistMgr::getPlaylistData(const uniString::utf8& name, std::vector<fileEntry>& entries)
{
    uniString::utf8 path;
    playlistCommandRight commands;
    {
        // Path and right are copied together under the lock; the file is then read without it, so
        // a slow disk does not hold up users of the queue.
        stackLock guard(m_lock);
        const auto found = m_registry.find(name);
        if (found == m_registry.end())
            throw std::runtime_error(name.toStdString() + " not found");
        path = found->second.path;
        commands = commandRightOf(name);
    }
    loadPlaylistFile(path, commands, entries);
}

void playlistMgr::savePlaylistFile(const uniString::utf8& name, const std::vector<uniString::utf8>& lines,
                                   bool replayGain)
{
    uniString::utf8 archive;
    {
        // The folder is copied so that m_lock is free while the file is written.
        stackLock guard(m_lock);
        archive = m_archiveFolder;
    }
    // The store calls this once for each name it tries, and m_lock is taken just for the draw,
    // because the random source is shared with shuffling and list names.
    const playlistFileStore store(archive, [this] {
        stackLock guard(m_lock);
        return drawNumber();
    });
    const uniString::utf8 path = store.store(name, lines);
    // The file is complete before its name enters the registry, so a failed write leaves no
    // registration behind.
    stackLock guard(m_lock);
    registerBody(name, path, replayGain, false);
}

// ---- the queue ----

void playlistMgr::playlist::refillPlayOrder(const randomSource& random)
{
    // Works on a copy: entries keeps the file's order and remains available for another pass.
    std::vector<fileEntry> pass = entries;
    if (shuffle) {
        // A Fisher-Yates shuffle: position i swaps with one of the positions 0 to i. At i = 2 a
        // draw of 7 gives 7 % 3 = 1, so the third and second entries change places. Lists of one
        // entry or none need no draw.
        for (std::size_t i = 1; i < pass.size(); ++i) {
            int value = random();
            if (value < 0)
                value = -(value + 1);
            std::swap(pass[i], pass[static_cast<std::size_t>(value) % (i + 1)]);
        }
    }
    // Appended at the end, so entries still waiting from an earlier pass play first.
    playOrder.insert(playOrder.end(), pass.begin(), pass.end());
}

uniString::utf8 playlistMgr::playlist::debugInfo() const
{
    return " name:" + escaped(name) + " priority:" + toString(priority) + " loop:" + flag(loop) +
           " shuffle:" + flag(shuffle) + " id:" + toString(id) + " stop:" + toString(static_cast<long long>(stopTime));
}

uniString::utf8 playlistMgr::queueText() const
{
    uniString::utf8 text;
    for (const playlist& record : m_queue)
        text = text + record.debugInfo() + "\n";
    return text;
}

uniString::utf8 playlistMgr::currentPlaylistName() const
{
    // The front record has the highest priority in the queue; an empty queue gives an empty name.
    return m_queue.empty() ? uniString::utf8() : m_queue.front().name;
}

void playlistMgr::insertByPriority(playlist record)
{
    auto at = m_queue.begin();
    // Stops at the first record that is not higher, so a new list goes ahead of those with equal
    // priority. With 100, 50, 0 queued, another 50 lands right after the 100.
    while (at != m_queue.end() && at->priority > record.priority)
        ++at;
    if (record.id == mainPlaylistId && at != m_queue.end())
        at = m_queue.erase(at);
    m_queue.insert(at, std::move(record));
}

bool playlistMgr::activatePlaylist(int32_t id, const uniString::utf8& name, bool loop, int32_t priority, bool shuffle,
                                   int64_t duration, int64_t now)
{
    bool queued;
    {
        // The inner block releases m_lock before the observer is told, so the observer can call
        // methods that take this lock. A failed activation announces nothing.
        stackLock guard(m_lock);
        queued = activate(id, name, loop, priority, shuffle, duration, now);
    }
    if (queued)
        announceChange();
    return queued;
}

void playlistMgr::setChangeObserver(std::function<void()> observer)
{
    // A separate mutex guards the observer. Since it is also held while the observer runs, this
    // call waits for a running notification, and the old observer is not called again after it
    // returns.
    std::lock_guard<std::mutex> guard(m_observerLock);
    m_changeObserver = std::move(observer);
}

void playlistMgr::noteReloadRequested()
{
    // Tells the observer about a request; nothing is reloaded here.
    announceChange();
}

void playlistMgr::announceChange()
{
    // The observer runs with this non-recursive mutex held, so it must not replace the observer or
    // announce a change itself, which includes activating a list.
    std::lock_guard<std::mutex> guard(m_observerLock);
    if (m_changeObserver)
        m_changeObserver();
}

bool playlistMgr::activate(int32_t id, const uniString::utf8& name, bool loop, int32_t priority, bool shuffle,
                           int64_t duration, int64_t now)
{
    debug([&] {
        return "[PLAYLISTMGR] Activating playlist=" + escaped(name) + " id=" + toString(id) + " loop=" + flag(loop) +
               " prior=" + toString(priority) + " shuffle=" + flag(shuffle) +
               " dur=" + toString(static_cast<long long>(duration)) + " curt=" + toString(static_cast<long long>(now));
    });
    // Failures end in the log and a false result instead of reaching the caller. The record joins
    // the queue only after loading and ordering succeeded, so a failure leaves the queue as it
    // was.
    try {
        const auto found = m_registry.find(name);
        if (found == m_registry.end())
            throw std::runtime_error("not registered (make sure to use the symbolic name for the playlist "
                                     "(playlistfilename_XX for the playlist)");
        playlist record;
        record.name = name;
        record.priority = priority;
        record.loop = loop;
        record.shuffle = shuffle;
        record.id = id;
        // With now at 1000 and a duration of 600 the list stops at 1600; a duration of 0 stores 0,
        // meaning no stop time.
        record.stopTime = duration != 0 ? now + duration : 0;
        // The right comes from the registry entry, so it is the registration that decides whether
        // command entries survive the load.
        loadPlaylistFile(found->second.path, commandRightOf(name), record.entries);
        record.refillPlayOrder(m_random);
        insertByPriority(std::move(record));
        debug([&] { return "[PLAYLISTMGR] Playlist queue:\n" + queueText(); });
        return true;
    } catch (const std::exception& failure) {
        playlistLog().error("[PLAYLISTMGR] Could not activate playlist `" + escaped(name) + "' because " +
                            logEscape(failure.what()));
    } catch (...) {
        playlistLog().error("[PLAYLISTMGR] Could not activate playlist `" + escaped(name) +
                            "' because of an unknown exception");
    }
    return false;
}

void playlistMgr::deactivateByCalendarID(int32_t id)
{
    stackLock guard(m_lock);
    bool found = false;
    // Removes the first record with this id, which is the one of highest priority if several share
    // it. The loop ends right after the erase because the iterator is no longer valid.
    for (auto at = m_queue.begin(); at != m_queue.end(); ++at) {
        if (at->id != id)
            continue;
        playlistLog().info("[PLAYLISTMGR] Deactivating playlist=" + escaped(at->name) + " id=" + toString(id));
        m_queue.erase(at);
        found = true;
        break;
    }
    if (!found)
        playlistLog().info("[PLAYLISTMGR] Could not deactivate playlist with calendar id " + toString(id) +
                           ". It was not found.");
    debug([&] { return "[PLAYLISTMGR] \n" + queueText(); });
}

// ---- the main list and the priority folder ----

void playlistMgr::loadMainPlaylist(const uniString::utf8& mainPlaylist, const uniString::utf8& priorityFolder,
                                   const uniString::utf8& archiveFolder)
{
    stackLock guard(m_lock);
    // with the separator at once: the folders are used even when no main list is loaded
    m_priorityFolder = withTrailingSlash(priorityFolder);
    m_archiveFolder = withTrailingSlash(archiveFolder);
    m_mainPath = mainPlaylist;
    // Must come before the registration below: the cache recognises the main list by this path and
    // would otherwise read it as an ordinary list.
    m_cache.setMainPath(mainPlaylist);

    // A media file given as the main list is turned down before it is registered, but the folders
    // above are already set.
    if (isMediaExtension(fileExtension(mainPlaylist))) {
        playlistLog().error("[PLAYLISTMGR] Playlist file's extension matches supported source media files - "
                            "aborting playlist loading");
        return;
    }
    // "/lists/main.lst" is registered as "main", the name that deletion later refuses.
    m_mainName = stripExtension(fileNameOf(mainPlaylist));

    try {
        // The main list may run commands. When replay gain is on, this call reads the file and
        // fills the cache, and the activation below then takes the entries from there.
        registerBody(m_mainName, m_mainPath, gOptions.calculatereplaygain(), true);
    } catch (const std::exception& failure) {
        // the station stays up without a main list: calendar and priority lists can still play
        playlistLog().error("[PLAYLISTMGR] Could not register the main playlist because " + logEscape(failure.what()));
        return;
    }
    // The main list loops at priority 0 with no stop time, so it lies beneath lists of higher
    // priority and fills the time when they are done.
    activate(mainPlaylistId, m_mainName, true, 0, gOptions.shuffle() != 0, 0, 0);
}

void playlistMgr::scanPriorityFolder()
{
    // Finds the first record that still has something to play; finished lists that do not loop are
    // passed over. If that record is a priority list the folder is not even opened, otherwise the
    // scan goes ahead.
    for (const playlist& record : m_queue) {
        if (record.playOrder.empty() && !record.loop)
            continue;
        if (record.id == priorityPlaylistId)
            return; // one priority list plays at a time
        break;
    }

    const std::string folder = m_priorityFolder.toStdString();
    // A missing folder is normal and gives only a debug line.
    std::unique_ptr<DIR, directoryCloser> directory(opendir(folder.c_str()));
    if (!directory) {
        debug([&] { return "[PLAYLISTMGR] Playlist Directory (" + logEscape(folder) + ") does not exist"; });
        return;
    }
    std::set<std::string> present;
    while (const dirent* item = readdir(directory.get())) {
        const std::string name = item->d_name;
        if (name.find(".lst") == std::string::npos)
            continue;
        const std::string found = folder + name;
        struct stat status {};
        // stat follows links, so a link to a regular file counts as a regular file.
        if (::stat(found.c_str(), &status) != 0)
            continue; // gone since the folder was read
        // Noted before the tests below, so that a refused list still in the folder keeps its entry
        // in keepOnly.
        present.insert(found);
        // Passes over a list refused in its present state, and one that is already queued from
        // this folder because its move failed; without the second test it would be installed
        // twice.
        if (m_refusedLists.unchanged(found, status) || isQueuedUnmoved(found))
            continue;
        if (!S_ISREG(status.st_mode)) {
            // a FIFO would block the reader; a folder or a device is no list
            playlistLog().error("[PLAYLISTMGR] Priority playlist " + logEscape(found) +
                                " is not a regular file; it is left in place");
            m_refusedLists.refuse(found, status);
            continue;
        }
        debug([&] { return "[PLAYLISTMGR] Priority playlist found - " + logEscape(found); });
        const std::string archived = m_archiveFolder.toStdString() + name;
        std::string why;
        // The list is new or has changed since it was refused, so the old refusal no longer
        // applies.
        m_refusedLists.forget(found);
        // Moved before it is installed, so the registered path is the one in the archive and stays
        // valid while the list plays.
        if (!moveIntoArchive(found, archived, why)) {
            // the air gets the list all the same; the move is tried again once it has played
            playlistLog().error("[PLAYLISTMGR] Could not move priority playlist " + logEscape(found) + " to " +
                                logEscape(archived) + " because " + logEscape(why) +
                                "; it plays from where it is and is moved after it has played");
            // This name is the one the list gets in the registry; it hides the file name from the
            // outer scope.
            uniString::utf8 name;
            try {
                name = installPriorityPlaylist(uniString::utf8(found));
            } catch (...) {
                // The refusal is stored before the exception goes on, so the next scan does not
                // run into the same failure with the unchanged file.
                m_refusedLists.refuse(found, status);
                throw;
            }
            // An empty name means the activation failed. Such a list is refused until it changes;
            // one that was queued is noted with both paths for the move after it has played.
            if (name.empty())
                m_refusedLists.refuse(found, status);
            else
                m_unmovedLists[name] = {found, archived};
            // One list is handled per scan; the others wait for a later one.
            return;
        }
        installPriorityPlaylist(uniString::utf8(archived));
        return;
    }
    // Reached only when the whole folder was read without installing a list. The early returns
    // skip this because present would then be incomplete and valid refusals would be dropped.
    m_refusedLists.keepOnly(present);
}

uniString::utf8 playlistMgr::installPriorityPlaylist(const uniString::utf8& path)
{
    debug([&] { return "[PLAYLISTMGR] Installing priority playlist " + escaped(path); });
    // With a draw of 42, "/arch/jingle.lst" becomes "jingle_42". The number lets the same file
    // name come again without normally replacing the earlier registration.
    const uniString::utf8 name = fileNameOf(stripExtension(path)) + "_" + toString(drawNumber());
    registerBody(name, path, gOptions.calculatereplaygain(), true);
    // A priority list plays once through, in file order and without a stop time. The empty name
    // tells the scan that it was not queued.
    if (!activate(priorityPlaylistId, name, false, priorityPlaylistPriority, false, 0, 0))
        return uniString::utf8();
    return name;
}

bool playlistMgr::isQueuedUnmoved(const std::string& path) const
{
    // The map is keyed by list name while the scan knows paths, so the stored source paths are
    // searched one by one.
    for (const auto& unmoved : m_unmovedLists)
        if (unmoved.second.first == path)
            return true;
    return false;
}

void playlistMgr::archiveAfterPlay(const std::vector<uniString::utf8>& priorityNames)
{
    for (const uniString::utf8& name : priorityNames) {
        const auto found = m_unmovedLists.find(name);
        // A list that was moved before it played has no record here and needs nothing more.
        if (found == m_unmovedLists.end())
            continue;
        // Both paths are copied because the erase below destroys the record that holds them.
        const std::string from = found->second.first;
        const std::string to = found->second.second;
        // Removed whether or not the move succeeds; after a failure the refusal takes over the
        // task of keeping the scan away from the file.
        m_unmovedLists.erase(found);
        std::string why;
        if (moveIntoArchive(from, to, why))
            continue;
        playlistLog().error("[PLAYLISTMGR] Could not move priority playlist " + logEscape(from) + " to " +
                            logEscape(to) + " after it played because " + logEscape(why) +
                            "; it is left in place until it changes");
        // The file is looked at afresh, since it may have been edited while it played. If it has
        // vanished, there is nothing to refuse.
        struct stat status {};
        if (::stat(from.c_str(), &status) == 0)
            m_refusedLists.refuse(from, status);
    }
}

// ---- status ----

void playlistMgr::getStatus(uniString::utf8& currentName, uniString::utf8& currentFile,
                            uniString::utf8& currentTrack, uniString::utf8& nextTrack) const
{
    stackLock guard(m_lock);
    currentName = currentPlaylistName();
    // The queue holds names only, so the file comes from the registry; a list deleted while queued
    // shows an empty file here.
    const auto found = m_registry.find(currentName);
    currentFile = found == m_registry.end() ? uniString::utf8() : found->second.path;
    // Both tracks come from the last answer given, not from the queue, so they can belong to a
    // list other than the current one.
    currentTrack = m_lastAnswer.current().fileEntryPath();
    nextTrack = m_lastAnswer.lookAheadEntry(0).fileEntryPath();
}

void playlistMgr::listPlaylists(std::vector<std::pair<uniString::utf8, uniString::utf8>>& playlists,
                                uniString::utf8& currentName, uniString::utf8& mainName) const
{
    stackLock guard(m_lock);
    currentName = currentPlaylistName();
    // Pairs are appended, so whatever the caller's vector already holds stays in it.
    for (const auto& entry : m_registry)
        playlists.emplace_back(entry.first, entry.second.path);
    mainName = m_mainName;
}

// ---- the upcoming songs ----

uniString::utf8 playlistMgr::buildExtensionXML(songRecord& record) { return upcomingSongsXml(record); }

// Works on the entry alone and touches no manager state, so it takes no lock.
uniString::utf8 playlistMgr::titleOfEntry(const fileEntry& entry) { return displayTitleOfEntry(entry); }
