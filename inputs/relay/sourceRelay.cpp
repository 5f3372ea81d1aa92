#include "inputs/relay/sourceRelay.h"

#include <stdexcept>

#include "base/threads/stackLock.h"
#include "base/util/numberText.h"
#include "inputs/relay/relayLog.h"

sourceRelay gSourceRelay;

sourceRelay::~sourceRelay() = default;

void sourceRelay::create() {
    stackLock guard(m_lock);
    if (!m_impl) m_impl = std::make_unique<impl>();
}

bool sourceRelay::isCreated() const {
    stackLock guard(m_lock);
    return static_cast<bool>(m_impl);
}

void sourceRelay::destroy() {
    stackLock guard(m_lock);
    m_impl.reset();
}

void sourceRelay::addRelay(const uniString::utf8& url, int32_t priority) {
    if (url.empty()) throw std::runtime_error("Url is empty");
    stackLock guard(m_lock);
    if (!m_impl) return;
    auto place = m_impl->requests.begin();
    while (place != m_impl->requests.end() && place->priority >= priority) ++place;
    m_impl->requests.insert(place, request{url, priority});
    relayLog().warning("[SOURCERELAY] Relaying is not supported by this build; " + url.toStdString() +
                       " is not fetched");
}

void sourceRelay::removeRelay(const uniString::utf8& url, int32_t priority) {
    stackLock guard(m_lock);
    if (m_impl) {
        for (auto it = m_impl->requests.begin(); it != m_impl->requests.end(); ++it) {
            if (it->url == url && it->priority == priority) {
                m_impl->requests.erase(it);
                return;
            }
        }
    }
    relayLog().warning("[SOURCERELAY] Could not disable relay event " + request{url, priority}.text().toStdString());
}

std::vector<uniString::utf8> sourceRelay::pendingRequests() const {
    stackLock guard(m_lock);
    std::vector<uniString::utf8> texts;
    if (m_impl)
        for (const auto& r : m_impl->requests) texts.push_back(r.text());
    return texts;
}

uniString::utf8 sourceRelay::request::text() const {
    return url + uniString::utf8(" (" + toString(priority) + ")");
}

bool sourceRelay::isActive() {
    stackLock guard(m_lock);
    return false;
}

bool sourceRelay::getInfo(uniString::utf8&, int64_t&, uniString::utf8&) {
    stackLock guard(m_lock);
    return false;
}

void sourceRelay::setDecoderReady() {
    stackLock guard(m_lock);
    if (m_impl) m_impl->decoderReady = true;
}

void sourceRelay::clearDecoderReady() {
    stackLock guard(m_lock);
    if (m_impl) m_impl->decoderReady = false;
}
