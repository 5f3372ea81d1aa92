/*
 * Holds the titles waiting for one server and decides which of them leaves and when. Titles enter
 * through put, putBack or retry; the sending thread calls next, which removes the title it gives,
 * then reports back through attempted and taken, or hands a refused title to retry. The queue, the
 * last attempt and the last wire form taken share one lock. The methods that add titles, and
 * serverLost, also raise a counter that waitForChange watches.
 */
#include "outputs/titles/pacedTitles.h"

#include <algorithm>
#include <chrono>

#include "base/threads/stackLock.h"

int64_t pacedTitles::readyAt(const entry& e)
{
    // An ordinary title has notBefore 0, so its due time decides; a retry waits for the later of
    // the two.
    return std::max(e.title.dueTime, e.notBefore);
}

bool pacedTitles::tooLate(const entry& e, int64_t nowMs)
{
    // a title put back is what the server lost: it goes however old it is
    return !e.putBack && stale(e.title.dueTime, nowMs);
}

std::size_t pacedTitles::removeStale(int64_t nowMs)
{
    const std::size_t before = m_titles.size();
    m_titles.erase(std::remove_if(m_titles.begin(), m_titles.end(),
                                  [nowMs](const entry& e) { return tooLate(e, nowMs); }),
                   m_titles.end());
    return before - m_titles.size();
}

void pacedTitles::changed()
{
    // Takes the lock itself, so callers run it after their own guarded block has ended. The
    // counter lets a waiter tell a change from a wake without cause.
    stackLock guard(m_lock);
    ++m_changes;
    m_changed.broadcast();
}

pacedTitles::putResult pacedTitles::put(const titleRecord& title, const sourceId& source, int64_t nowMs)
{
    putResult result;
    {
        stackLock guard(m_lock);
        result.stale = removeStale(nowMs);
        // Searched from the back, so only the newest ordinary title of the source is compared; one
        // with a retry time or put back is passed over.
        for (auto it = m_titles.rbegin(); it != m_titles.rend(); ++it) {
            if (!sameSource(it->source, source) || it->notBefore != 0 || it->putBack)
                continue;
            if (title.dueTime < it->groupStart + spacingMs) {
                // groupStart stays as it was, so the second does not slide: titles due at 0, 600
                // and 1100 leave two entries, as 600 replaces 0 but 1100 is not below 0 + 1000.
                it->title = title;
                result.replaced = 1;
            }
            break;
        }
        if (result.replaced == 0)
            m_titles.push_back(entry{title, source, title.dueTime, 0, false});
    }
    changed();
    return result;
}

void pacedTitles::putBack(const titleRecord& title, const sourceId& source)
{
    {
        stackLock guard(m_lock);
        m_titles.erase(std::remove_if(m_titles.begin(), m_titles.end(),
                                      [&source](const entry& e) { return e.putBack && sameSource(e.source, source); }),
                       m_titles.end());
        // At the front an entry loses a tie on the due time, since next lets the later position
        // win.
        m_titles.push_front(entry{title, source, title.dueTime, 0, true});
    }
    changed();
}

void pacedTitles::retry(const titleRecord& title, const sourceId& source, int64_t notBeforeMs)
{
    {
        stackLock guard(m_lock);
        m_titles.push_front(entry{title, source, title.dueTime, notBeforeMs, false});
    }
    changed();
}

std::size_t pacedTitles::sourceLeft(const sourceId& source)
{
    std::size_t dropped = 0;
    {
        stackLock guard(m_lock);
        // its newest title is that of its last audio, which the listeners have yet to hear
        std::size_t newest = m_titles.size();
        for (std::size_t i = 0; i < m_titles.size(); ++i)
            if (sameSource(m_titles[i].source, source) &&
                (newest == m_titles.size() || m_titles[i].title.dueTime >= m_titles[newest].title.dueTime))
                newest = i;
        std::deque<entry> kept;
        for (std::size_t i = 0; i < m_titles.size(); ++i) {
            if (i != newest && sameSource(m_titles[i].source, source))
                ++dropped;
            else
                kept.push_back(std::move(m_titles[i]));
        }
        m_titles.swap(kept);
    }
    if (dropped > 0)
        changed();
    return dropped;
}

pacedTitles::pick pacedTitles::next(int64_t nowMs)
{
    pick p;
    stackLock guard(m_lock);
    p.stale = removeStale(nowMs);
    if (m_titles.empty())
        return p;
    int64_t earliest = readyAt(m_titles.front());
    for (const entry& e : m_titles)
        earliest = std::min(earliest, readyAt(e));
    // Example: an attempt at 5000 and a title due at 5200 give 6000, so at 5300 waitMs is 700.
    const int64_t when = m_haveAttempt ? std::max(earliest, m_lastAttempt + spacingMs) : earliest;
    if (when > nowMs) {
        p.waitMs = when - nowMs;
        return p;
    }
    // of the titles due, the newest wins; the others are superseded
    std::size_t winner = m_titles.size();
    // At least one title is ready here, since earliest is not past nowMs, so winner ends as a
    // valid index.
    for (std::size_t i = 0; i < m_titles.size(); ++i)
        if (readyAt(m_titles[i]) <= nowMs &&
            (winner == m_titles.size() || m_titles[i].title.dueTime >= m_titles[winner].title.dueTime))
            winner = i;
    p.ready = true;
    p.title = m_titles[winner].title;
    p.source = m_titles[winner].source;
    // a title due before the winner is over, also one still waiting for its retry
    std::deque<entry> kept;
    for (std::size_t i = 0; i < m_titles.size(); ++i) {
        if (i == winner)
            continue;
        // Only titles not yet ready and due after the winner stay. A retry due at 1000 but held
        // until 9000 goes when a title due at 3000 wins.
        if (readyAt(m_titles[i]) > nowMs && m_titles[i].title.dueTime > p.title.dueTime)
            kept.push_back(std::move(m_titles[i]));
        else
            ++p.superseded;
    }
    m_titles.swap(kept);
    return p;
}

bool pacedTitles::head(titleRecord& into)
{
    stackLock guard(m_lock);
    if (m_titles.empty())
        return false;
    into = m_titles.front().title;
    return true;
}

std::size_t pacedTitles::size()
{
    stackLock guard(m_lock);
    return m_titles.size();
}

void pacedTitles::attempted(int64_t nowMs)
{
    stackLock guard(m_lock);
    m_haveAttempt = true;
    m_lastAttempt = nowMs;
}

void pacedTitles::taken(const std::string& wire)
{
    stackLock guard(m_lock);
    m_haveTaken = true;
    m_lastTaken = wire;
}

bool pacedTitles::isRepeat(const std::string& wire)
{
    stackLock guard(m_lock);
    return m_haveTaken && wire == m_lastTaken;
}

void pacedTitles::serverLost()
{
    {
        stackLock guard(m_lock);
        // Without a taken form isRepeat gives false. The last attempt is kept, so the one-second
        // spacing still holds for a title freed from its retry wait.
        m_haveTaken = false;
        m_lastTaken.clear();
        for (entry& e : m_titles)
            e.notBefore = 0;
    }
    changed();
}

void pacedTitles::waitForChange(int realMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs < 0 ? 0 : realMs);
    stackLock guard(m_lock);
    const uint64_t seen = m_changes;
    // A wake that leaves the counter as it was waits on; the deadline is fixed beforehand, so such
    // wakes do not lengthen the wait.
    while (m_changes == seen && !stopRequested()) {
        if (realMs < 0) {
            m_changed.wait(m_lock);
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        m_changed.timedWait(m_lock, static_cast<int>(left));
    }
}
