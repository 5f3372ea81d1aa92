#pragma once
// The relay of another server's stream as a live source: the calendar hands it requests (a url and a
// priority), and its thread relays the head of the list into the relay ring, its titles to every
// endpoint under the relay's source id.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "inputs/relay/relayOutlet.h"

class relayWorker;

class sourceRelay {
public:
    sourceRelay();
    ~sourceRelay();
    sourceRelay(const sourceRelay&) = delete;
    sourceRelay& operator=(const sourceRelay&) = delete;

    // the relay's thread, relaying into the station's ring and title store
    void create();
    // the same with the outlet each attempt gets (a test's ring and titles)
    void create(std::function<relayOutlet()> outlets);
    bool isCreated() const;
    // ends the thread (within about a second, whatever the server does) and frees it
    void destroy();

    // "Url is empty", "Url holds a control character": nothing changes. Otherwise queued after the
    // requests of equal or higher priority; nothing is kept before create
    void addRelay(const uniString::utf8& url, int32_t priority);
    // removes the first request with both values equal; a warning when there is none
    void removeRelay(const uniString::utf8& url, int32_t priority);
    // the text forms ("http://host:port/path (priority)") of the queued requests, head first
    std::vector<uniString::utf8> pendingRequests() const;
    // a relayed stream is flowing
    bool isActive();
    // while active: the stream's type (names its decoder), the announced bit rate and the list's url;
    // otherwise the texts are left as they are
    bool getInfo(uniString::utf8& type, int64_t& number, uniString::utf8& text);
    // the decode thread takes relayed data (set) or is busy with a relayed stream (cleared)
    void setDecoderReady();
    void clearDecoderReady();

private:
    mutable Wexo_namespace::mutex m_lock;
    std::unique_ptr<relayWorker> m_impl;
};

// outlives every run; run creates and destroys its working state
extern sourceRelay gSourceRelay;
