/*
 * Keeps a list of requests ordered by priority and runs a thread that relays its head, one attempt
 * after another. Other threads change the list, the readiness or the exit state and broadcast
 * m_changed; the waits test their conditions again under m_lock after each wake. The network work
 * runs without the lock and polls shouldAbort instead. An attempt ends by throwing; operator()
 * catches that, clears the active state, takes down reader and connection, and pauses.
 */
#include "inputs/relay/relayWorker.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "inputs/relay/framedStreamReader.h"
#include "inputs/relay/icyStreamReader.h"
#include "inputs/relay/relayConnection.h"
#include "inputs/relay/relayLog.h"
#include "inputs/relay/relayResponse.h"
#include "inputs/relay/relayStreamReader.h"

namespace {

const int kLargestRedirects = 10;
const int kPauseMs = 1000;

// operator() recognises an abort by comparing the exception's text with this one, so both sides
// must build it here.
std::string abortTextFor(const relayRequest& request) { return "Connection aborted for " + request.text(); }

std::unique_ptr<relayStreamReader> readerFor(const relayStreamLayout& layout, relayOutlet outlet)
{
    if (layout.kind == relayStreamLayout::form::framed)
        return std::make_unique<framedStreamReader>(layout.maxMessage, std::move(outlet), layout.chunked);
    return std::make_unique<icyStreamReader>(layout.metaint, std::move(outlet), layout.chunked);
}

} // namespace

relayWorker::relayWorker(outletMaker outlets)
    : m_outlets(std::move(outlets)), m_stopWake(std::make_unique<stopWakeRegistration>([this] { wakeAll(); }))
{
}

// m_exit is set before the wake, since a woken wait tests it again and would otherwise go back to
// sleep and hold up the join. The stop registration is dropped only after the join, so a stop can
// still wake the thread until then.
relayWorker::~relayWorker()
{
    m_exit = true;
    wakeAll();
    join();
    m_stopWake.reset();
}

void relayWorker::wakeAll()
{
    // under the lock, so that a wait between its test and its sleep cannot miss the wake
    stackLock guard(m_lock);
    m_changed.broadcast();
}

// The request is built before the list is touched, so a refused url changes nothing. Adding
// priority 5 to 9, 5, 1 puts the new request third, giving 9, 5, 5, 1. A priority above the head's
// puts it in front, which makes shouldAbort end the running attempt.
void relayWorker::addRelay(const std::string& url, int32_t priority)
{
    const relayRequest request(url, priority);
    stackLock guard(m_lock);
    auto place = m_requests.begin();
    while (place != m_requests.end() && place->priority() >= priority)
        ++place;
    m_requests.insert(place, request);
    m_changed.broadcast();
}

bool relayWorker::removeRelay(const relayRequest& request)
{
    stackLock guard(m_lock);
    // Only the first equal request goes. If a duplicate then heads the list, the running attempt
    // continues, because heads are compared by value.
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
        if (*it == request) {
            m_requests.erase(it);
            m_changed.broadcast();
            return true;
        }
    }
    return false;
}

std::vector<std::string> relayWorker::pendingTexts()
{
    stackLock guard(m_lock);
    std::vector<std::string> texts;
    for (const auto& request : m_requests)
        texts.push_back(request.text());
    return texts;
}

bool relayWorker::isActive()
{
    stackLock guard(m_lock);
    return m_active;
}

bool relayWorker::getInfo(std::string& subtype, int64_t& bitrate, std::string& url)
{
    stackLock guard(m_lock);
    if (m_active) {
        subtype = m_activeSubtype;
        bitrate = m_activeBitrate;
        url = m_activeUrl;
    }
    return m_active;
}

// Readiness is tested only in waitForDecoder, so clearing it does not stop a relay that is already
// active.
void relayWorker::setDecoderReady(bool ready)
{
    stackLock guard(m_lock);
    m_decoderReady = ready;
    m_changed.broadcast();
}

bool relayWorker::shouldExit() const { return m_exit || stopRequested(); }

bool relayWorker::shouldAbortLocked(const relayRequest& current) const
{
    return shouldExit() || m_requests.empty() || m_requests.front() != current;
}

// Searches the whole list, where shouldAbort looks only at the head: a request displaced by a
// higher priority is aborted but still wanted.
bool relayWorker::stillWanted(const relayRequest& current)
{
    stackLock guard(m_lock);
    if (shouldExit())
        return false;
    for (const auto& request : m_requests)
        if (request == current)
            return true;
    return false;
}

bool relayWorker::shouldAbort(const relayRequest& current)
{
    stackLock guard(m_lock);
    return shouldAbortLocked(current);
}

bool relayWorker::waitForRequest(std::unique_ptr<relayRequest>& head)
{
    stackLock guard(m_lock);
    while (m_requests.empty()) {
        if (shouldExit())
            return false;
        m_changed.wait(m_lock);
    }
    // A copy, since the list may change as soon as the lock is released.
    head = std::make_unique<relayRequest>(m_requests.front());
    return true;
}

void relayWorker::clearRelayActive()
{
    stackLock guard(m_lock);
    m_active = false;
}

void relayWorker::pauseBeforeNextAttempt()
{
    // the retry pace of a failed or ended attempt: a server that fails at once costs one connect a
    // second; the exit and the stop end the pause
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPauseMs);
    stackLock guard(m_lock);
    // A list change also wakes this wait but does not shorten the pause: woken after 300 ms, it
    // sleeps for the remaining 700.
    while (!shouldExit()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        m_changed.timedWait(m_lock, static_cast<int>(left));
    }
}

void relayWorker::waitForDecoder(const relayRequest& current, const std::string& subtype, int32_t bitrate)
{
    stackLock guard(m_lock);
    for (;;) {
        // After each wake the abort test comes first, and the lock is then held until the active
        // fields are set, so a request that has lost its place at the head never becomes active.
        if (shouldAbortLocked(current))
            throw std::runtime_error(abortTextFor(current));
        if (m_decoderReady)
            break;
        m_changed.wait(m_lock);
    }
    if (m_active)
        throw std::logic_error("setRelayActive Internal error, relay active");
    m_active = true;
    m_activeUrl = current.url();
    m_activeSubtype = subtype;
    m_activeBitrate = bitrate;
}

// Ends only by throwing, also when the stream is simply over. The caller owns connection and
// reader, so it can destroy them in its own order afterwards.
void relayWorker::attempt(const relayRequest& current, std::unique_ptr<relayConnection>& connection,
                          std::unique_ptr<relayStreamReader>& reader)
{
    const std::string abortText = abortTextFor(current);
    const auto abortTest = [this, &current] { return shouldAbort(current); };
    relayRequest target = current;
    int redirects = 0;
    for (;;) {
        if (shouldAbort(current))
            throw std::runtime_error(abortText);
        connection = std::make_unique<relayConnection>(target, abortTest);
        const std::string header = connection->readHeader(abortText);
        relayLog().info("[SOURCERELAY] " + logEscape(header));
        const relayResponse response(header);
        if (!response.isRedirect()) {
            const relayStreamLayout layout = response.layout();
            reader = readerFor(layout, m_outlets());
            waitForDecoder(current, layout.subtype, layout.bitrate);
            break;
        }
        // a server that sends us round in a circle must not make a tight connect loop
        if (++redirects > kLargestRedirects)
            throw std::runtime_error("Too many redirects");
        relayLog().info("[SOURCERELAY] Redirecting");
        // the list's request stays the one compared and recorded; only the connection moves
        target = relayRequest(response.location(), target.priority());
        // Closed here, or the old connection would stay open while make_unique builds the next
        // one.
        connection.reset();
    }
    for (;;) {
        if (shouldAbort(current))
            throw std::runtime_error(abortText);
        const relayStepResult step = reader->timeSlice(connection->socket());
        if (step.failed)
            throw std::runtime_error(step.message);
        if (step.wantRead)
            connection->waitForData(abortText);
    }
}

int relayWorker::operator()()
{
    relayLog().info("[SOURCERELAY] Thread starting");
    while (!shouldExit()) {
        std::unique_ptr<relayRequest> current;
        if (!waitForRequest(current))
            return 0;
        std::unique_ptr<relayConnection> connection;
        std::unique_ptr<relayStreamReader> reader;
        try {
            attempt(*current, connection, reader);
        } catch (const std::exception& failure) {
            // an event that ended on schedule, or the station stopping, ends the attempt as it should
            if (failure.what() == abortTextFor(*current) && !stillWanted(*current))
                relayLog().info("[SOURCERELAY] Relay ended for " + logEscape(current->text()));
            else
                relayLog().error("[SOURCERELAY] " + logEscape(failure.what()));
        } catch (...) {
            relayLog().error("[SOURCERELAY] Unknown exception");
        }
        // Cleared before the ring is emptied, so isActive no longer reports a relay whose data is
        // going; the next waitForDecoder also throws unless this is cleared.
        clearRelayActive();
        // the reader empties the ring and forgets the title before the connection closes
        reader.reset();
        connection.reset();
        pauseBeforeNextAttempt();
    }
    relayLog().info("[SOURCERELAY] Thread exiting");
    return 0;
}
