#include "outputs/titles/quelmarMetadata.h"

#include <cerrno>

#include <algorithm>
#include <stdexcept>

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

} // namespace

quelmarMetadata::quelmarMetadata(const uniString::utf8& serverip, int32_t serverport, const uniString::utf8& password)
    : m_serverip(serverip), m_serverport(serverport), m_password(password)
{
}

void quelmarMetadata::putTimedTitle(const titleRecord& title)
{
    m_queue.push(title);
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

int quelmarMetadata::operator()()
{
    try {
        titleRecord title;
        while (m_queue.pop(title)) {
            // the retry back-off of a failed request: five seconds, until it is sent or stale
            while (!waitToSend(title) && !stopRequested())
                sleepSeconds(5);
        }
    } catch (const std::exception& e) {
        titlesLog().error(tag + "operator()" + " - Fatal error " + logEscape(e.what()));
    } catch (...) {
        titlesLog().error(tag + "operator()" + " - Fatal error unknown exception.");
    }
    return 0;
}

bool quelmarMetadata::waitToSend(const titleRecord& title)
{
    try {
        {
            stackLock guard(m_currentTitleLock);
            m_currentTitle = title;
        }
        int64_t now = 0;
        for (;;) {
            if (stopRequested())
                return true;
            now = static_cast<int64_t>(timeMillis());
            if (title.dueTime <= now)
                break;
            // until the due time (on the multiplied clock), a new title or a stop
            const int64_t multiplier = std::max<int64_t>(1, gTimeMultiplier.load());
            const int64_t realMs = (title.dueTime - now + multiplier - 1) / multiplier;
            m_queue.waitForPush(static_cast<int>(std::min<int64_t>(realMs, 24 * 3600 * 1000)));
        }
        if (now - title.dueTime > staleSeconds * 1000) {
            titlesLog().warning(tag + "Dropped stale metadata");
            return true;
        }
        const std::string request = buildTitleUrl(title);
        titlesLog().info(tag + "Sending metadata");
        sendTitle(request);
        return true;
    } catch (const std::exception& e) {
        titlesLog().error(tag + "waitToSend" + " - " + logEscape(e.what()));
    } catch (...) {
        titlesLog().error(tag + "waitToSend" + " - Unknown exception");
    }
    return false;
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
        return left > 0 ? static_cast<int>(left * 1000.0) + 1 : 0;
    };

    std::size_t sent = 0;
    while (sent < request.size() && !stopRequested()) {
        if (wallClockSeconds() > start + requestSeconds)
            throw std::runtime_error(std::string("sendTitle") + " Timeout sending title update");
        errno = 0;
        const int r = connection.sendStep(request.data() + sent, request.size() - sent);
        if (r > 0) {
            sent += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0)
            throw std::runtime_error(std::string("sendTitle") + " Socket error while sending title " +
                                     std::to_string(errno));
        connection.waitWritable(msLeft());
    }

    std::string answer;
    char buffer[1024];
    while (!stopRequested() && answer.size() < sizeof(buffer) - 1) {
        const int r = connection.receiveStep(buffer, sizeof(buffer) - 1 - answer.size());
        if (r > 0) {
            answer.append(buffer, static_cast<std::size_t>(r));
            continue;
        }
        if (r < 0)
            break;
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
