#pragma once
// The playlist manager decides what the decode thread plays next. It keeps the registry of named
// playlists, the queue of active playlists by priority (the main list at 0, lists dropped into the
// priority folder at 101, calendar lists at their own), the feed of files for the replay-gain
// calculator and the last answer for status queries.
//
// Lock order: the calendar's lock, then m_lock, then the file cache's lock. The manager never calls
// the calendar while it holds m_lock.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "programming/playlists/entries/fileEntry.h"
#include "programming/playlists/entries/songRecord.h"
#include "programming/playlists/files/playlistCommandRight.h"
#include "programming/playlists/files/playlistFileCache.h"
#include "programming/playlists/files/refusedPriorityLists.h"

class playlistMgr {
public:
    using registry_t = std::map<uniString::utf8, uniString::utf8>;
    // uniform non-negative integers, as rand() gives them
    using randomSource = std::function<int()>;
    // receives the ids of records that left the queue, after m_lock is released
    using finishedIdSink = std::function<void(int32_t)>;

    static constexpr int32_t mainPlaylistId = -1;
    static constexpr int32_t priorityPlaylistId = -2;
    static constexpr int32_t priorityPlaylistPriority = 101;

    // shuffles and names with rand(); finished ids go to gCalendarMgr
    playlistMgr();
    playlistMgr(randomSource random, finishedIdSink finishedIds);
    playlistMgr(const playlistMgr&) = delete;
    playlistMgr& operator=(const playlistMgr&) = delete;

    // ---- start-up ----
    // keeps the paths, registers the main list and queues it (nothing when its extension is that
    // of an audio file)
    void loadMainPlaylist(const uniString::utf8& mainPlaylist, const uniString::utf8& priorityFolder,
                          const uniString::utf8& archiveFolder);
    // the configured named playlists; names already registered keep their path
    void registerPlaylists(const registry_t& playlists);
    // a copy taken under the manager's own lock, released before returning
    registry_t copyRegistry() const;

    // ---- the decode thread ----
    // the next file with its look-ahead; an empty current path means nothing to play. Throws when a
    // command entry fails or a found priority list cannot be read for replay gain.
    songRecord getNextFile();
    // the upcoming-songs block of the caller's own record, whose entries get their tags loaded
    static uniString::utf8 buildExtensionXML(songRecord& record);
    static uniString::utf8 titleOfEntry(const fileEntry& entry);

    // What is called, without the manager's lock, when the queue may have something new to play: a
    // list queued by the calendar, a reload of the main list asked. An empty function ends the calls.
    void setChangeObserver(std::function<void()> observer);
    // the main thread set playlistReloadRequest
    void noteReloadRequested();

    // ---- calendar events ----
    // never throws: failures are logged and give false
    bool activatePlaylist(int32_t id, const uniString::utf8& name, bool loop, int32_t priority, bool shuffle,
                          int64_t duration, int64_t now);
    void deactivateByCalendarID(int32_t id);

    // ---- the admin interface ----
    // a list registered here may not run command entries
    void registerPlaylist(const uniString::utf8& name, const uniString::utf8& path, bool replayGain);
    void deletePlaylist(const uniString::utf8& name, bool deleteFile);
    void listPlaylists(std::vector<std::pair<uniString::utf8, uniString::utf8>>& playlists,
                       uniString::utf8& currentName, uniString::utf8& mainName) const;
    void getStatus(uniString::utf8& currentName, uniString::utf8& currentFile, uniString::utf8& currentTrack,
                   uniString::utf8& nextTrack) const;
    void getPlaylistData(const uniString::utf8& name, std::vector<fileEntry>& entries);
    // stores the lines as a new file of the archive folder and registers it without the right to
    // run commands; must be called without m_lock
    void savePlaylistFile(const uniString::utf8& name, const std::vector<uniString::utf8>& lines, bool replayGain);

    // appends the entries of a list file; the main list comes from the cache once read
    void loadPlaylistFile(const uniString::utf8& path, const playlistCommandRight& commands,
                          std::vector<fileEntry>& entries);

    // ---- the replay-gain calculator ----
    // the next file to analyse; an empty path when nothing is left
    fileEntry nextReplayGainFile();
    // called, under the manager's lock, whenever files are queued for the calculator; it must only wake
    void setReplayGainQueuedObserver(std::function<void()> observer);
    // the head-start event; no manager lock is involved
    static void signalReplayGainEvent();
    // false when the stop flag ended the wait before the event was set
    static bool waitReplayGainHeadStart();

private:
    struct registration {
        uniString::utf8 path;
        bool mayRunCommands = false;
    };

public:
    // one active playlist of the queue
    struct playlist {
        uniString::utf8 name;
        int32_t priority = 0;
        bool loop = false;
        bool shuffle = false;
        int32_t id = 0;
        int64_t stopTime = 0;
        std::vector<fileEntry> entries;
        std::deque<fileEntry> playOrder;

        // appends one pass of the entries, shuffled when the record shuffles
        void refillPlayOrder(const randomSource& random);
        uniString::utf8 debugInfo() const;
    };

    struct replayGainPlaylist {
        uniString::utf8 name;
        int32_t priority = 1;
        std::deque<fileEntry> entries;
    };

private:
    // what a walk of the queue found besides its answer
    struct finishedRecords {
        std::vector<uniString::utf8> priorityNames;
        std::vector<int32_t> ids;
    };

    // ---- unlocked bodies ----
    bool activate(int32_t id, const uniString::utf8& name, bool loop, int32_t priority, bool shuffle,
                  int64_t duration, int64_t now);
    void insertByPriority(playlist record);
    void registerBody(const uniString::utf8& name, const uniString::utf8& path, bool replayGain, bool mayRunCommands);
    void deleteBody(const uniString::utf8& name, bool deleteFile);
    void reloadMainPlaylist();
    void scanPriorityFolder();
    // the name it is registered and queued under; empty when it could not be queued
    uniString::utf8 installPriorityPlaylist(const uniString::utf8& path);
    bool isQueuedUnmoved(const std::string& path) const;
    // a priority list that plays from the priority folder is moved once it has played; a move that
    // fails again leaves it refused there
    void archiveAfterPlay(const std::vector<uniString::utf8>& priorityNames);
    songRecord nextFromQueue(finishedRecords& finished);
    void unregisterFinished(const std::vector<uniString::utf8>& priorityNames);
    // an empty answer when the record has nothing playable left in this request
    songRecord nextFromPlaylist(playlist& record);
    void pickSoonEntry(songRecord& answer, std::size_t lookAhead) const;
    void addReplayGainRecord(const uniString::utf8& name, const std::vector<fileEntry>& entries);
    void removeReplayGainRecord(const uniString::utf8& name);
    uniString::utf8 currentPlaylistName() const;
    playlistCommandRight commandRightOf(const uniString::utf8& name) const;
    uniString::utf8 queueText() const;
    uniString::utf8 registryText() const;
    void keepFileOrUnlink(const uniString::utf8& path) const;
    int drawNumber();

    mutable Wexo_namespace::mutex m_lock;
    std::map<uniString::utf8, registration> m_registry;
    uniString::utf8 m_mainPath;
    uniString::utf8 m_mainName;
    // the main list's cache, with its own lock that also guards every list read
    playlistFileCache m_cache;
    std::list<playlist> m_queue;
    std::list<replayGainPlaylist> m_replayGainList;
    uniString::utf8 m_priorityFolder;
    uniString::utf8 m_archiveFolder;
    refusedPriorityLists m_refusedLists;
    // priority lists queued from the priority folder (their move failed): name, then (from, to)
    std::map<uniString::utf8, std::pair<std::string, std::string>> m_unmovedLists;
    songRecord m_lastAnswer;
    uint64_t m_handedOut = 0;
    std::function<void()> m_replayGainQueued;
    randomSource m_random;
    finishedIdSink m_finishedIds;
    // its own lock: the observer is called after m_lock is released
    std::mutex m_observerLock;
    std::function<void()> m_changeObserver;
    void announceChange();
};

// the one playlist manager of a run; null while none exists
extern playlistMgr* gPlaylistMgr;

// 1 asks for a fresh read of the main playlist; set by the main thread, taken by the manager with
// one atomic exchange
extern std::atomic<int32_t> playlistReloadRequest;
