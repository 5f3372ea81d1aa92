// The feed of files for the replay-gain calculator and the head start that playback waits for.

#include "base/text/outside/outsideText.h"
#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/threads/stackLock.h"
#include "config/config.h"
#include "programming/playlists/playlistLog.h"
#include "programming/playlists/playlistMgr.h"

// Keeps m_replayGainList in descending priority. The entries are copied, so nextReplayGainFile can
// use them up without touching the caller's vector.
void playlistMgr::addReplayGainRecord(const uniString::utf8& name, const std::vector<fileEntry>& entries)
{
    replayGainPlaylist record;
    record.name = name;
    record.entries.assign(entries.begin(), entries.end());
    auto at = m_replayGainList.begin();
    // The comparison is strict, so a new record goes in front of those with equal priority: with
    // 5, 1 queued, a record of priority 1 lands between them and is analysed before the older 1.
    while (at != m_replayGainList.end() && at->priority > record.priority)
        ++at;
    m_replayGainList.insert(at, std::move(record));
    if (m_replayGainQueued)
        m_replayGainQueued();
}

void playlistMgr::setReplayGainQueuedObserver(std::function<void()> observer)
{
    stackLock guard(m_lock);
    m_replayGainQueued = std::move(observer);
}

void playlistMgr::removeReplayGainRecord(const uniString::utf8& name)
{
    // Removes just the first match; a second record under the same name stays queued.
    for (auto at = m_replayGainList.begin(); at != m_replayGainList.end(); ++at) {
        if (at->name != name)
            continue;
        playlistLog().info("[PLAYLISTMGR] Deactivating playlist for replay gain " +
                           logEscape(name.toStdString()));
        m_replayGainList.erase(at);
        return;
    }
    playlistLog().info("[PLAYLISTMGR] Could not deactivate playlist for replay gain with name " +
                       logEscape(name.toStdString()) + ". It was not found.");
}

fileEntry playlistMgr::nextReplayGainFile()
{
    stackLock guard(m_lock);
    fileEntry result;
    // A record is dropped on the request after its last file was handed out, and an empty entry is
    // passed over because the loop then runs again.
    while (result.empty() && !m_replayGainList.empty()) {
        replayGainPlaylist& front = m_replayGainList.front();
        if (front.entries.empty()) {
            playlistLog().info("[PLAYLISTMGR] Deactivating playlist for replay gain " +
                               logEscape(front.name.toStdString()));
            m_replayGainList.pop_front();
            continue;
        }
        result = front.entries.front();
        front.entries.pop_front();
    }

    // With nothing left to analyse the count below may never reach the run-ahead, so the event is
    // set here to release whoever waits for the head start.
    if (result.empty()) {
        signalReplayGainEvent();
        return result;
    }
    // a negative run-ahead counts as 0
    const auto option = gOptions.replaygainrunahead();
    const uint64_t runAhead = option > 0 ? static_cast<uint64_t>(option) : 0;
    // The count before this file is compared: with a run-ahead of 2 the first two requests see 0
    // and 1, and the third sees 2 and sets the event. With 0 the first request sets it.
    const uint64_t handedBefore = m_handedOut++;
    if (handedBefore >= runAhead)
        signalReplayGainEvent();
    return result;
}

// The leading :: picks the free function; without it the member would call itself.
void playlistMgr::signalReplayGainEvent() { ::signalReplayGainEvent(); }

bool playlistMgr::waitReplayGainHeadStart() { return ::waitReplayGainHeadStart(); }
