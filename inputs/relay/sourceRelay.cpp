/*
 * Holds the relay worker behind a lock and forwards calls to it. m_impl is set between create and
 * destroy; outside that time queries answer empty or false and changes are dropped. Forwarded
 * calls hold m_lock and then take the worker's own lock, in that order; destroy lets go of m_lock
 * before its slow part, the join.
 */
#include "inputs/relay/sourceRelay.h"

#include <exception>
#include <string>

#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "inputs/relay/relayLog.h"
#include "inputs/relay/relayRequest.h"
#include "inputs/relay/relayWorker.h"

sourceRelay gSourceRelay;

// Defined here because destroying m_impl needs the complete relayWorker, which the header only
// declares.
sourceRelay::sourceRelay() = default;
sourceRelay::~sourceRelay() = default;

void sourceRelay::create()
{
    create([] { return relayOutlet::ofStation(); });
}

void sourceRelay::create(std::function<relayOutlet()> outlets)
{
    stackLock guard(m_lock);
    // A second create keeps the running worker and ignores the outlets it was given.
    if (m_impl)
        return;
    auto worker = std::make_unique<relayWorker>(std::move(outlets));
    // Started before it is stored in m_impl, so if the start throws, no idle worker is left
    // behind.
    worker->start("relay");
    m_impl = std::move(worker);
}

bool sourceRelay::isCreated() const
{
    stackLock guard(m_lock);
    return static_cast<bool>(m_impl);
}

void sourceRelay::destroy()
{
    std::unique_ptr<relayWorker> worker;
    {
        stackLock guard(m_lock);
        worker = std::move(m_impl);
    }
    // joined without the lock: the decode thread's questions meanwhile find no relay
    worker.reset();
}

void sourceRelay::addRelay(const uniString::utf8& url, int32_t priority)
{
    const std::string text = url.toStdString();
    // the url is checked even before create, so a bad one is refused the same way
    const relayRequest checked(text, priority);
    stackLock guard(m_lock);
    if (m_impl)
        m_impl->addRelay(text, priority);
}

void sourceRelay::removeRelay(const uniString::utf8& url, int32_t priority)
{
    std::string text = url.toStdString();
    try {
        const relayRequest request(text, priority);
        // The text form is taken before the search, so the warning can name the request. A refused
        // url gets the same ending by hand: an empty one with priority 5 shows as " (5)".
        text = request.text();
        stackLock guard(m_lock);
        if (m_impl && m_impl->removeRelay(request))
            return;
    } catch (const std::exception&) {
        // a url no request can have: nothing to take back
        text += " (" + std::to_string(priority) + ")";
    }
    relayLog().warning("[SOURCERELAY] Could not disable relay event " + logEscape(text));
}

std::vector<uniString::utf8> sourceRelay::pendingRequests() const
{
    stackLock guard(m_lock);
    std::vector<uniString::utf8> texts;
    if (m_impl)
        for (const auto& text : m_impl->pendingTexts())
            texts.emplace_back(text);
    return texts;
}

bool sourceRelay::isActive()
{
    stackLock guard(m_lock);
    return m_impl && m_impl->isActive();
}

bool sourceRelay::getInfo(uniString::utf8& type, int64_t& number, uniString::utf8& text)
{
    stackLock guard(m_lock);
    if (!m_impl)
        return false;
    std::string subtype;
    std::string url;
    if (!m_impl->getInfo(subtype, number, url))
        return false;
    type = subtype;
    text = url;
    return true;
}

void sourceRelay::setDecoderReady()
{
    stackLock guard(m_lock);
    if (m_impl)
        m_impl->setDecoderReady(true);
}

void sourceRelay::clearDecoderReady()
{
    stackLock guard(m_lock);
    if (m_impl)
        m_impl->setDecoderReady(false);
}
