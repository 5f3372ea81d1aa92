#pragma once
// The titles waiting for one endpoint's server and the rules that keep a flood of them (a list of
// tiny files, a DJ or an origin that sends a title a block) from reaching it: a source's titles
// that fall within one second of each other are coalesced into the newest, at most one update a
// second leaves (of the titles due, the newest wins), a title the server already shows is not sent
// again, and a source that left the air keeps only the title of its last audio. Any thread puts; the sink's own
// thread takes. Due times are milliseconds of the process clock (timeMillis).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "audio/sources/sourceId.h"
#include "audio/sources/titleRecord.h"
#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"
#include "base/util/stopFlag.h"

class pacedTitles {
public:
    static constexpr int64_t spacingMs = 1000;
    // a title later than this is never sent
    static constexpr int64_t staleMs = 300 * 1000;

    pacedTitles() = default;
    pacedTitles(const pacedTitles&) = delete;
    pacedTitles& operator=(const pacedTitles&) = delete;

    static bool stale(int64_t dueTime, int64_t nowMs) { return nowMs - dueTime > staleMs; }

    struct putResult {
        std::size_t replaced = 0; // the waiting title of the source it took the place of
        std::size_t stale = 0;    // titles more than staleMs late, removed first
    };
    // The newest waiting title of the same source is replaced when this one is due less than a
    // second after that one's group began; otherwise it joins the end. Stale titles go first, so a
    // server that is down never makes the queue grow without bound.
    putResult put(const titleRecord& title, const sourceId& source, int64_t nowMs);
    // A title the server lost with its connection goes before the others, however old, and once: it
    // replaces an earlier copy put back. A newer title of its source that is due by then wins over it.
    void putBack(const titleRecord& title, const sourceId& source);
    // a title the server did not take goes again, not before notBeforeMs
    void retry(const titleRecord& title, const sourceId& source, int64_t notBeforeMs);
    // The source left the air: of its waiting titles only the newest stays, the title of the audio
    // it gave last (the listeners hear it a ring's length later). Gives the number dropped.
    std::size_t sourceLeft(const sourceId& source);

    struct pick {
        bool ready = false; // title is to go now
        titleRecord title;
        sourceId source;
        // not ready: milliseconds of the process clock until one can be (-1: nothing waits)
        int64_t waitMs = -1;
        std::size_t superseded = 0; // due titles dropped for a newer one
        std::size_t stale = 0;      // due titles dropped as more than staleMs late
    };
    pick next(int64_t nowMs);

    // a copy of the title that goes next, due or not
    bool head(titleRecord& into);
    std::size_t size();

    // the sink tried to send at nowMs: the next update waits spacingMs
    void attempted(int64_t nowMs);
    // the server took this wire form; the same form again is a repeat
    void taken(const std::string& wire);
    bool isRepeat(const std::string& wire);
    // The server lost what it showed (it restarted, the stream came back): the next title goes
    // even when it is a repeat, and a title waiting for its retry goes at once.
    void serverLost();

    // until a put, a retry, a loss of the server, realMs of real time (-1: no limit) or a stop
    void waitForChange(int realMs);

private:
    struct entry {
        titleRecord title;
        sourceId source;
        int64_t groupStart = 0;  // the due time of the first title coalesced into this one
        int64_t notBefore = 0;   // a retry's earliest time
        bool putBack = false;
    };
    static int64_t readyAt(const entry& e);
    static bool tooLate(const entry& e, int64_t nowMs);
    // with the lock held; gives the number removed
    std::size_t removeStale(int64_t nowMs);
    void changed();

    Wexo_namespace::mutex m_lock;
    conditionVariable m_changed;
    uint64_t m_changes = 0;
    std::deque<entry> m_titles;
    bool m_haveTaken = false;
    std::string m_lastTaken;
    bool m_haveAttempt = false;
    int64_t m_lastAttempt = 0;
    stopWakeRegistration m_stopWake{[this] { changed(); }};
};
