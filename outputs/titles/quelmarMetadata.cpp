/*
 * Sends the titles of one endpoint to its server, with a connection of its own for each request.
 * Other threads queue titles through putTimedTitle; operator() runs on the sink's thread, asks
 * m_titles for the next one and either gives it to sendNext or sleeps until something can be due.
 * sendNext builds the request, skips it when it equals the last one taken, and queues the title
 * for a retry when sendTitle throws. serverBack brings the last due title back after a loss. The
 * current title, the last due title and the failure log each have their own lock.
 */
#include "outputs/titles/quelmarMetadata.h"

#include <cerrno>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "outputs/log/titlesLog.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/sender/senderConnection.h"
#include "outputs/titles/titleUpdateRequest.h"

namespace {

const std::string tag = "[QUELMARMETADATA] ";

int64_t nowMillis()
{
    return static_cast<int64_t>(timeMillis());
}

} // namespace

quelmarMetadata::quelmarMetadata(const uniString::utf8& serverip, int32_t serverport, const uniString::utf8& password)
    : m_serverip(serverip), m_serverport(serverport), m_password(password),
      m_endpointName(logEscape(serverip.toStdString()) + ":" + std::to_string(serverport))
{
}

void quelmarMetadata::putTimedTitle(const titleRecord& title, const sourceId& source)
{
    const pacedTitles::putResult r = m_titles.put(title, source, nowMillis());
    for (std::size_t i = 0; i < r.stale; ++i)
        failure('W', tag + "Dropped stale metadata");
}

void quelmarMetadata::dropTitlesOf(const sourceId& source)
{
    const std::size_t dropped = m_titles.sourceLeft(source);
    if (dropped > 0)
        titlesLog().debug(tag + "Dropped " + std::to_string(dropped) + " older titles of a source that left the air");
}

titleRecord quelmarMetadata::getCurrentTitle()
{
    stackLock guard(m_currentTitleLock);
    return m_currentTitle;
}

sinkLatency quelmarMetadata::metadataLatency()
{
    return sinkLatency{latencyBytes, gOptions.quelmarmetadatafudgefactor()};
}

void quelmarMetadata::serverBack()
{
    // The taken form is forgotten first: were the title put back before that, the sink's thread
    // could pick it, find it a repeat and drop it.
    m_titles.serverLost();
    stackLock guard(m_lastDueLock);
    if (m_haveLastDue)
        m_titles.putBack(m_lastDue, m_lastDueSource);
}

void quelmarMetadata::failure(char level, const std::string& text)
{
    // Lines are gathered under the lock and written after it, so a slow log does not hold up other
    // threads reporting failures.
    std::vector<std::string> lines;
    {
        stackLock guard(m_failuresLock);
        lines = m_failures.linesFor(text);
    }
    for (const std::string& line : lines) {
        if (level == 'E')
            titlesLog().error(line);
        else
            titlesLog().warning(line);
    }
}

void quelmarMetadata::report(const pacedTitles::pick& p)
{
    for (std::size_t i = 0; i < p.stale; ++i)
        failure('W', tag + "Dropped stale metadata");
    if (p.superseded > 0)
        titlesLog().debug(tag + "Dropped " + std::to_string(p.superseded) +
                          (p.superseded == 1 ? " title" : " titles") + " for a newer one due at once");
}

int quelmarMetadata::operator()()
{
    try {
        while (!stopRequested()) {
            const pacedTitles::pick p = m_titles.next(nowMillis());
            report(p);
            if (p.ready) {
                sendNext(p);
                continue;
            }
            titleRecord head;
            // While nothing is ready, the title at the front of the queue is reported as current,
            // even before it is due.
            if (m_titles.head(head)) {
                stackLock guard(m_currentTitleLock);
                m_currentTitle = head;
            }
            // until the next one is due (on the multiplied clock), a change or a stop
            int realMs = -1;
            if (p.waitMs >= 0) {
                const int64_t multiplier = std::max<int64_t>(1, gTimeMultiplier.load());
                // The process clock runs multiplier times as fast as real time, so the wait is
                // divided, and rounded up so as not to wake early: 1501 ms at multiplier 4 give
                // 376. The cap of a day keeps the value within int; waking at the cap only runs
                // the loop again.
                realMs = static_cast<int>(std::min<int64_t>((p.waitMs + multiplier - 1) / multiplier, 24 * 3600 * 1000));
            }
            m_titles.waitForChange(realMs);
        }
    } catch (const std::exception& e) {
        titlesLog().error(tag + "operator()" + " - Fatal error " + logEscape(e.what()));
    } catch (...) {
        titlesLog().error(tag + "operator()" + " - Fatal error unknown exception.");
    }
    return 0;
}

void quelmarMetadata::sendNext(const pacedTitles::pick& p)
{
    {
        stackLock guard(m_currentTitleLock);
        m_currentTitle = p.title;
    }
    {
        // Stored before the send, and for a repeat too, so serverBack can bring the title back
        // whatever became of it.
        stackLock guard(m_lastDueLock);
        m_haveLastDue = true;
        m_lastDue = p.title;
        m_lastDueSource = p.source;
    }
    try {
        const std::string request = buildTitleUrl(p.title);
        // Checked before attempted, so a repeat does not use up the second's one update.
        if (m_titles.isRepeat(request)) {
            titlesLog().debug(tag + "The server shows this title already; not sent again");
            return;
        }
        // Noted before the send, so a failed try also delays the next one.
        m_titles.attempted(nowMillis());
        titlesLog().info(tag + "Sending metadata");
        sendTitle(request);
        m_titles.taken(request);
        std::vector<std::string> held;
        {
            stackLock guard(m_failuresLock);
            held = m_failures.flush();
        }
        for (const std::string& line : held)
            titlesLog().error(line);
        return;
    } catch (const std::exception& e) {
        failure('E', tag + "waitToSend" + " - " + logEscape(e.what()) + " (" + m_endpointName + ")");
    } catch (...) {
        failure('E', tag + "waitToSend" + " - Unknown exception (" + m_endpointName + ")");
    }
    // The five seconds run from the failure, not from the start of the try. The title keeps its
    // due time, so a newer title that becomes due meanwhile supersedes it.
    m_titles.retry(p.title, p.source, nowMillis() + retryMs);
}

std::string quelmarMetadata::buildTitleUrl(const titleRecord& title)
{
    return titleUpdate::request(m_password, title);
}

void quelmarMetadata::sendTitle(const std::string& request)
{
    if (request.empty()) {
        titlesLog().warning(tag + "Empty url string");
        return;
    }
    // Taken before the connect, so connecting, sending and reading share one limit.
    const double start = wallClockSeconds();
    senderConnection connection;
    switch (connection.open(m_serverip.toStdString(), static_cast<uint16_t>(m_serverport), requestSeconds)) {
    case serverConnect::outcome::connected: break;
    case serverConnect::outcome::noSocket: throw std::runtime_error(std::string("sendTitle") + " Could not create socket");
    case serverConnect::outcome::unresolved:
        throw std::runtime_error(std::string("sendTitle") + " Could not resolve Quelmar server address: " +
                                 logEscape(m_serverip.toStdString()));
    case serverConnect::outcome::stopped:
    case serverConnect::outcome::refused:
        throw std::runtime_error(std::string("sendTitle") + " Could not connect to Quelmar server");
    }
    // milliseconds left of the request's limit
    const auto msLeft = [start] {
        const double left = start + requestSeconds - wallClockSeconds();
        // The added millisecond keeps a rest such as 0.4 ms from becoming 0.
        return left > 0 ? static_cast<int>(left * 1000.0) + 1 : 0;
    };

    std::size_t sent = 0;
    while (sent < request.size() && !stopRequested()) {
        if (wallClockSeconds() > start + requestSeconds)
            throw std::runtime_error(std::string("sendTitle") + " Timeout sending title update");
        // Cleared so the message below cannot show an error number left by an earlier call.
        errno = 0;
        const int r = connection.sendStep(request.data() + sent, request.size() - sent);
        if (r > 0) {
            sent += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0)
            throw std::runtime_error(std::string("sendTitle") + " Socket error while sending title " +
                                     std::to_string(errno));
        // Reached when a step took no bytes: wait for room, then the loop tests the limit again.
        connection.waitWritable(msLeft());
    }

    std::string answer;
    char buffer[1024];
    // At most 1023 bytes are gathered; the size passed shrinks with what has arrived.
    while (!stopRequested() && answer.size() < sizeof(buffer) - 1) {
        const int r = connection.receiveStep(buffer, sizeof(buffer) - 1 - answer.size());
        if (r > 0) {
            answer.append(buffer, static_cast<std::size_t>(r));
            continue;
        }
        if (r < 0)
            break;
        // A timeout or an error while reading does not throw: what has arrived is judged, and an
        // empty answer counts as success.
        if (wallClockSeconds() > start + requestSeconds) {
            titlesLog().warning(tag + "Metadata response read timeout");
            break;
        }
        connection.waitReadable(msLeft());
    }
    // a zero byte ends the answer as a text
    answer = answer.substr(0, answer.find('\0'));
    std::string firstLine;
    if (!titleUpdate::answerIsSuccess(answer, firstLine))
        throw std::runtime_error(std::string("sendTitle") + " title response returned error. " + logEscape(firstLine));
}
