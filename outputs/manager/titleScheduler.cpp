/*
 * Keeps the latest title of each source and, when that source is the live one, hands it to each
 * endpoint's sink stamped with the time its audio is due to leave. setTitle and setActiveSource
 * both end in scheduleTitle, which asks m_liveSource, moves m_activeSource and works out one due
 * time per endpoint. The public methods take m_lock and scheduleTitle runs under it, so titles,
 * endpoints and last due times stay consistent with each other.
 */
#include "outputs/manager/titleScheduler.h"

#include <algorithm>

#include "base/buffers/lockedRingBuffer.h"
#include "outputs/log/titlesLog.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "config/config.h"
#include "outputs/titles/metadataSink.h"

titleScheduler::titleScheduler(liveSourceFunction liveSource, clockFunction clock, flagFunction crossfadeOn)
    : m_liveSource(std::move(liveSource)), m_clock(std::move(clock)), m_crossfadeOn(std::move(crossfadeOn))
{
}

void titleScheduler::addEndpoint(const endpoint& e)
{
    stackLock guard(m_lock);
    m_endpoints.push_back(e);
    // Kept index for index with m_endpoints, because scheduleTitle reads both with the same index.
    m_lastDueTimes.push_back(0);
}

void titleScheduler::clearEndpoints()
{
    stackLock guard(m_lock);
    m_endpoints.clear();
    m_lastDueTimes.clear();
}

void titleScheduler::setTitle(const titleRecord& title, const sourceId& source, bool crossfading)
{
    stackLock guard(m_lock);
    // Stored even when the source is not live, so that a later setActiveSource can still send it
    // out.
    m_titles[source] = title;
    scheduleTitle(title, source, crossfading);
}

void titleScheduler::setActiveSource(const sourceId& source, bool crossfading, bool force)
{
    stackLock guard(m_lock);
    if (sameSource(source, m_activeSource) && !force)
        return;
    // A source without a stored title leaves m_activeSource as it was; its first setTitle while
    // live makes the switch.
    const auto it = m_titles.find(source);
    if (it == m_titles.end())
        return;
    const titleRecord stored = it->second;
    scheduleTitle(stored, source, crossfading);
}

void titleScheduler::forgetTitle(const sourceId& source)
{
    stackLock guard(m_lock);
    m_titles.erase(source);
    // it left the air: of what it queued, only the title of its last audio stays
    for (const endpoint& e : m_endpoints)
        e.sink->dropTitlesOf(source);
}

void titleScheduler::clearTitles()
{
    stackLock guard(m_lock);
    m_titles.clear();
    m_activeSource = sourceId();
}

sourceId titleScheduler::activeSource()
{
    stackLock guard(m_lock);
    return m_activeSource;
}

bool titleScheduler::storedTitle(const sourceId& source, titleRecord& title)
{
    stackLock guard(m_lock);
    const auto it = m_titles.find(source);
    if (it == m_titles.end())
        return false;
    title = it->second;
    return true;
}

void titleScheduler::scheduleTitle(const titleRecord& title, const sourceId& source, bool crossfading)
{
    if (!sameSource(m_liveSource(), source))
        return;
    // The due time differs per endpoint, so it is stamped on a copy and the stored title stays
    // without it.
    titleRecord copy = title;
    const sourceId previous = m_activeSource;
    m_activeSource = source;
    if (previous.kind() != sourceKind::none && !sameSource(previous, source))
        for (const endpoint& e : m_endpoints)
            e.sink->dropTitlesOf(previous);
    for (std::size_t i = 0; i < m_endpoints.size(); ++i) {
        const endpoint& e = m_endpoints[i];
        const sinkLatency latency = e.sink->metadataLatency();
        const int64_t ahead = static_cast<int64_t>(e.outputRing->fill());
        const int64_t inHand = e.creditInHand ? static_cast<int64_t>(e.creditInHand()) : 0;
        // The credit can exceed the ring's fill, hence the clamp at 0. With 48000 bytes in the
        // ring, 16000 in hand and no sink latency, 32000 bytes remain; at 128000 bit/s, 16000
        // bytes a second, that is 2 s of delay.
        const int64_t queued = std::max<int64_t>(0, ahead - inHand) + latency.bytes;
        const int32_t byteRate = static_cast<int32_t>(e.bitRate / 8);
        double delay = byteRate > 0 ? static_cast<double>(queued) / byteRate : 0.0;
        if (e.heldAudio)
            delay += std::chrono::duration<double>(e.heldAudio()).count();
        if (e.creditInHand)
            delay += senderPieceSeconds / 2;
        if (crossfading && m_crossfadeOn())
            delay += static_cast<double>(gOptions.xfade());
        delay += latency.seconds;
        delay += std::chrono::duration<double>(e.codecDelay).count();
        // whole milliseconds: the title leaves with its audio, not up to a second before it
        const int64_t offsetMs = static_cast<int64_t>(delay * 1000.0);
        int64_t due = m_clock() + offsetMs;
        // A queue that shrank can yield an earlier time than the previous title got: after 5000, a
        // computed 4800 becomes 5001, which keeps the titles in order.
        if (due < m_lastDueTimes[i])
            due = m_lastDueTimes[i] + 1;
        m_lastDueTimes[i] = due;
        copy.dueTime = due;
        if (gOptions.sourceandendpointmanagerdebug())
            titlesLog().debug("[SOURCEANDENDPOINTMANAGER] fn: " + logEscape(copy.title.toStdString()) +
                              " toffset:" + std::to_string(static_cast<int32_t>(delay)) + " due:" +
                              std::to_string(due));
        e.sink->putTimedTitle(copy, source);
    }
}
