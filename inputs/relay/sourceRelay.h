#pragma once
// The relay of another server's stream as a live source. This build cannot fetch streams yet:
// requests are kept in priority order (each added one is logged as not fetched), and the relay is
// never active.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"

class sourceRelay {
public:
    sourceRelay() = default;
    ~sourceRelay();
    sourceRelay(const sourceRelay&) = delete;
    sourceRelay& operator=(const sourceRelay&) = delete;

    // the relay's working state, made by create and freed by destroy
    void create();
    bool isCreated() const;
    void destroy();

    // "Url is empty" for an empty url; otherwise queued after the requests of equal or higher priority
    void addRelay(const uniString::utf8& url, int32_t priority);
    // removes the first request with both values equal; a warning when there is none
    void removeRelay(const uniString::utf8& url, int32_t priority);
    // the text forms ("url (priority)") of the queued requests, head first; empty before create
    std::vector<uniString::utf8> pendingRequests() const;
    bool isActive();
    // false: no relay is active (the texts are left as they are)
    bool getInfo(uniString::utf8& type, int64_t& number, uniString::utf8& text);
    void setDecoderReady();
    void clearDecoderReady();

private:
    struct request {
        uniString::utf8 url;
        int32_t priority;
        uniString::utf8 text() const;
    };
    struct impl {
        std::list<request> requests;
        bool decoderReady = false;
    };

    mutable Wexo_namespace::mutex m_lock;
    std::unique_ptr<impl> m_impl;
};

// outlives every run; run creates and destroys its working state
extern sourceRelay gSourceRelay;
