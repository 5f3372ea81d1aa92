/*
 * Asks the DJ manager for the air on behalf of one source connection and remembers the outcome.
 * requestRunPermission() stores the login that requestContinuePermission() and djDone() use later,
 * so it has to come first. With a guard it also sets the time until which answerHeld() keeps the
 * reply back, and failures before an accepted login go through failureLineDue() before a line is
 * written.
 */
#include "inputs/dj/djProtocol.h"

#include <algorithm>
#include <ctime>

#include "base/text/outside/outsideText.h"
#include "config/config.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/dj/djLog.h"

namespace {

std::string countText(uint64_t count)
{
    return std::to_string(count) + " failed logins from this address since the last line";
}

} // namespace

int64_t djProtocol::loginDeadlineSeconds()
{
    return std::min<int64_t>(10, gOptions.autodumpsourcetime());
}

runPermission djProtocol::requestRunPermission(const uniString::utf8& name, const uniString::utf8& password,
                                               const std::string& peerAddress, int peerPort, bool& archive,
                                               const std::string& tag, const std::string& shownName)
{
    m_djName = name;
    m_djPassword = password;
    djMgr* manager = gDjMgr;
    runRefusal refusal;
    // Stands as the reason when there is no DJ manager to give another.
    refusal.why = runRefusal::reason::noAccount;
    const runPermission answer =
        manager ? manager->requestRunPermission(name, password, uniString::utf8(peerAddress),
                                                static_cast<uint32_t>(peerPort), archive, refusal)
                : runDenied;
    if (answer == runGranted)
        m_onAir = true;
    m_loginAccepted = answer != runDenied;
    // A wait counts as an accepted login but leaves the guard alone: no delay is set until a later
    // call ends in granted or denied.
    if (answer == runWait)
        return answer;
    if (m_guard) {
        const auto now = std::chrono::steady_clock::now();
        m_answerDue = now + m_guard->throttle.answerDelay(peerAddress, answer == runGranted, now);
    }
    uint64_t count = 0;
    if (answer == runDenied && failureLineDue(peerAddress, count)) {
        // asked only for a line that is written, after the DJ manager answered: the calendar's lock goes first
        if (refusal.why == runRefusal::reason::notScheduled && gCalendarMgr != nullptr)
            refusal.nextEvent = gCalendarMgr->nextDJEventStart(name, std::time(nullptr));
        // shownName goes in as it comes, so the caller has to escape it; the address is escaped
        // here.
        djLog().warning(tag + "Login denied from " + shownName + " (" + logEscape(peerAddress) + "): " +
                        refusal.text() + (count > 1 ? " (" + countText(count) + ")" : ""));
    }
    return answer;
}

bool djProtocol::answerHeld(stepResult& wait) const
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_answerDue)
        return false;
    // The cast cuts off fractions, so one microsecond is added lest the timer end before the
    // answer is due: 2.5 s left gives timer(2, 500001).
    const int64_t left = std::chrono::duration_cast<std::chrono::microseconds>(m_answerDue - now).count() + 1;
    wait = stepResult::timer(left / 1000000, left % 1000000);
    return true;
}

bool djProtocol::failureLineDue(const std::string& peerAddress, uint64_t& count)
{
    count = 0;
    if (!m_guard || m_loginAccepted)
        return true;
    return m_guard->failureLines.note(peerAddress, std::chrono::steady_clock::now(), count);
}

bool djProtocol::stepFailureLineDue(const std::string& peerAddress, std::string& suffix)
{
    uint64_t count = 0;
    if (!failureLineDue(peerAddress, count))
        return false;
    suffix.clear();
    // A count of 0 leaves the suffix empty, 1 gives the address alone, 3 adds the count after it.
    if (count > 0)
        suffix = " (from " + logEscape(peerAddress) + (count > 1 ? "; " + countText(count) : "") + ")";
    return true;
}

continuePermission djProtocol::requestContinuePermission(const uniString::utf8& type)
{
    djMgr* manager = gDjMgr;
    if (!manager)
        return continueStop;
    return manager->requestContinuePermission(m_djName, m_djPassword, type);
}

void djProtocol::djDone()
{
    if (!m_onAir)
        return;
    // Cleared before the call, so a second djDone(), as from a destructor after a normal end,
    // tells the manager nothing.
    m_onAir = false;
    if (djMgr* manager = gDjMgr)
        manager->djDone(m_djName);
}
