// The next-file request of the decode thread: reload, priority folder, queue walk, command entries,
// look-ahead and the soon entry.

#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>

#include "base/files/regularFile.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "programming/playlists/entries/commandEntry.h"
#include "programming/playlists/entries/runRemoteApp.h"
#include "programming/playlists/playlistLog.h"
#include "programming/playlists/playlistMgr.h"

namespace {

// a negative option counts as 0
std::size_t lookAheadLength()
{
    const auto value = gOptions.nextlookahead();
    return value > 0 ? static_cast<std::size_t>(value) : 0;
}

} // namespace

songRecord playlistMgr::getNextFile()
{
    finishedRecords finished;
    songRecord answer;
    // a failing command ends the request, but the records that left the queue before it are gone
    // all the same: their lists are unregistered and their calendar events told below
    std::exception_ptr failure;
    {
        stackLock guard(m_lock);
        try {
            if (playlistReloadRequest.exchange(0) != 0)
                reloadMainPlaylist();
            scanPriorityFolder();
            answer = nextFromQueue(finished);
        } catch (...) {
            failure = std::current_exception();
        }
        unregisterFinished(finished.priorityNames);
        archiveAfterPlay(finished.priorityNames);
        if (!failure)
            m_lastAnswer = answer;
    }
    // the calendar's lock comes before ours: it is called only now
    for (int32_t id : finished.ids)
        if (m_finishedIds)
            m_finishedIds(id);
    if (failure)
        std::rethrow_exception(failure);
    return answer;
}

void playlistMgr::reloadMainPlaylist()
{
    const bool known = !m_mainName.empty() && m_registry.count(m_mainName) != 0;
    if (known) {
        // a damaged or emptied file must not take the air: the list that plays stays until the file
        // gives something to play
        std::string why;
        bool usable = false;
        try {
            usable = m_cache.reloadMain([](const std::vector<fileEntry>& entries) {
                for (const fileEntry& entry : entries) {
                    const uniString::utf8& path = entry.fileEntryPath();
                    if (isCommandEntry(path) || isRegularFile(path.toStdString()))
                        return true;
                }
                return false;
            });
        } catch (const std::exception& failure) {
            why = failure.what();
        }
        if (!usable) {
            playlistLog().warning("[PLAYLISTMGR] Reload of playlist " + logEscape(m_mainPath.toStdString()) +
                                  (why.empty() ? std::string(" gave no entry that names an existing file")
                                               : " failed: " + logEscape(why)) +
                                  "; the list that plays is kept");
            return;
        }
    } else {
        m_cache.invalidate();
    }
    activate(mainPlaylistId, m_mainName, true, 0, gOptions.shuffle() != 0, 0, 0);
}

void playlistMgr::unregisterFinished(const std::vector<uniString::utf8>& priorityNames)
{
    for (const uniString::utf8& name : priorityNames) {
        try {
            deleteBody(name, false);
        } catch (const std::exception& failure) {
            playlistLog().error("[PLAYLISTMGR] Error unregistering priority playlist " +
                                logEscape(name.toStdString()) + " because " +
                                logEscape(failure.what()));
        }
    }
}

songRecord playlistMgr::nextFromQueue(finishedRecords& finished)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    songRecord answer;
    auto at = m_queue.begin();
    while (at != m_queue.end() && answer.current().empty()) {
        playlist& record = *at;
        if (record.stopTime == 0 || now <= record.stopTime) {
            answer = nextFromPlaylist(record);
            if (!answer.current().empty())
                break;
            // a looping list that holds entries is not dry: its commands printed nothing this
            // time round, so it stays queued and the walk goes on behind it
            if (record.loop && !record.entries.empty()) {
                ++at;
                continue;
            }
        }
        if (record.id == priorityPlaylistId)
            finished.priorityNames.push_back(record.name);
        finished.ids.push_back(record.id);
        playlistLog().info("[PLAYLISTMGR] Deactivating playlist=" +
                           logEscape(record.name.toStdString()) + " id=" + toString(record.id));
        at = m_queue.erase(at);
    }
    return answer;
}

songRecord playlistMgr::nextFromPlaylist(playlist& record)
{
    const std::size_t lookAhead = lookAheadLength();
    songRecord answer;
    bool fillLookAhead = true;

    // Every entry of one pass tried without a playable result ends the request for this list. An
    // unshuffled pass is any run of n entries; shuffled passes follow each other in blocks of n, and
    // any run of 2n - 1 entries holds one block whole.
    const std::size_t passLength = record.entries.size();
    const std::size_t triesForOnePass = record.shuffle && passLength > 0 ? 2 * passLength - 1 : passLength;
    std::size_t silentTries = 0;

    for (;;) {
        answer.clear();
        if (record.loop && record.playOrder.size() <= lookAhead)
            record.refillPlayOrder(m_random);
        if (record.playOrder.empty())
            break;
        if (record.loop && silentTries >= triesForOnePass)
            break;

        answer.current() = record.playOrder.front();
        record.playOrder.pop_front();
        const uniString::utf8 text = answer.current().fileEntryPath();
        if (!isCommandEntry(text))
            break;

        const uniString::utf8 output = runRemoteApp(commandLineOf(text, static_cast<int>(lookAhead)));
        const std::vector<uniString::utf8> lines = commandOutputLines(output);
        if (lines.empty()) {
            ++silentTries;
            continue;
        }
        answer.current() = fileEntry(lines.front());
        if (lines.size() - 1 == lookAhead) {
            for (std::size_t i = 1; i < lines.size(); ++i)
                answer.addNext(fileEntry(lines[i]), lookAhead);
            fillLookAhead = false;
        }
        break;
    }
    if (answer.current().empty()) {
        answer.clear();
        return answer;
    }

    if (fillLookAhead) {
        if (record.loop && record.playOrder.size() < lookAhead)
            record.refillPlayOrder(m_random);
        for (std::size_t i = 0; i < lookAhead && i < record.playOrder.size(); ++i)
            answer.addNext(record.playOrder[i], lookAhead);
    }
    pickSoonEntry(answer, lookAhead);
    return answer;
}

void playlistMgr::pickSoonEntry(songRecord& answer, std::size_t lookAhead) const
{
    if (lookAhead > 0 && answer.lookAhead().size() == lookAhead)
        answer.soon() = answer.lookAhead().front();
}
