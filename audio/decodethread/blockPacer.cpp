/*
 * Keeps a running due time, m_due, that grows by the playing time of the audio handed on, and
 * sleeps until the clock gets there. Clock, speed factor and wait are passed in as functions; the
 * default constructor binds them to the process clock and the stop event.
 */
#include "audio/decodethread/blockPacer.h"

#include <algorithm>
#include <utility>

#include "base/service/processEvents.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"

blockPacer::blockPacer()
    : blockPacer([] { return timeMillis(); }, [] { return gTimeMultiplier.load(); },
                 [](std::chrono::milliseconds real) {
                     // the stop event is set with the stop flag at shutdown and by the stop signals
                     if (!stopRequested())
                         gStopEvent.waitFor(static_cast<unsigned>(real.count()));
                 })
{
}

blockPacer::blockPacer(processClock now, multiplier factor, realWait wait)
    : m_now(std::move(now)), m_factor(std::move(factor)), m_wait(std::move(wait))
{
}

void blockPacer::pace(uint64_t handedNanoseconds, bool encodersTakeBlocks)
{
    const uint64_t since = handedNanoseconds >= m_handed ? handedNanoseconds - m_handed : 0;
    // Noted with encoders too, so audio they took is not waited for once they are gone.
    m_handed = handedNanoseconds;
    if (encodersTakeBlocks) {
        m_pacing = false;
        return;
    }
    const double now = static_cast<double>(m_now());
    // At now = 1000 a due time of 900 is kept and shortens the next waits; 700 is over the slack
    // and becomes 1000.
    if (!m_pacing || m_due < now - lateSlackMilliseconds)
        m_due = now;
    m_pacing = true;
    m_due += static_cast<double>(since) / 1e6;
    const double ahead = m_due - now;
    const int64_t factor = std::max<int64_t>(m_factor(), 1);
    // 23.2 ms ahead waits 23 ms at factor 1 and 2 ms at factor 10; the cut fraction stays in m_due
    // for the next call.
    const auto real = static_cast<int64_t>(ahead / static_cast<double>(factor));
    if (real > 0)
        m_wait(std::chrono::milliseconds(real));
}
