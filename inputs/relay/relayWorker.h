#pragma once
// The relay's thread and the state it shares: the requests by priority, the decode thread's
// readiness and what is being relayed. The thread always works on the head of the list: connect,
// GET, follow redirects, read the header, wait until the decode thread takes relayed data, then let
// the stream's reader move it, until the head changes, the connection fails or the station stops;
// after every attempt it pauses a second and starts again with the head it then finds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"
#include "base/threads/thread.h"
#include "base/util/stopFlag.h"
#include "inputs/relay/relayOutlet.h"
#include "inputs/relay/relayRequest.h"

class relayConnection;
class relayStreamReader;

class relayWorker : public Tthread<vthread_stub> {
public:
    using outletMaker = std::function<relayOutlet()>;

    // the thread is started by start(); each attempt's reader gets a fresh outlet
    explicit relayWorker(outletMaker outlets);
    // asks the thread to end and joins it: within a second, whatever the server does
    ~relayWorker() override;

    void addRelay(const std::string& url, int32_t priority);
    // true when an equal request was removed
    bool removeRelay(const relayRequest& request);
    std::vector<std::string> pendingTexts();
    bool isActive();
    bool getInfo(std::string& subtype, int64_t& bitrate, std::string& url);
    void setDecoderReady(bool ready);

    int operator()() override;

private:
    bool shouldExit() const;
    bool shouldAbortLocked(const relayRequest& current) const;
    bool shouldAbort(const relayRequest& current);
    // the request is still in the list and the station goes on
    bool stillWanted(const relayRequest& current);
    // the head once there is one; false when the thread is to end
    bool waitForRequest(std::unique_ptr<relayRequest>& head);
    void attempt(const relayRequest& current, std::unique_ptr<relayConnection>& connection,
                 std::unique_ptr<relayStreamReader>& reader);
    // until the decode thread takes relayed data; then the relay is active
    void waitForDecoder(const relayRequest& current, const std::string& subtype, int32_t bitrate);
    void clearRelayActive();
    void pauseBeforeNextAttempt();
    void wakeAll();

    const outletMaker m_outlets;
    std::atomic<bool> m_exit{false};

    Wexo_namespace::mutex m_lock;
    conditionVariable m_changed; // with m_lock: the list, readiness, the exit or the stop changed
    std::list<relayRequest> m_requests;
    // set whenever the decode thread is not busy with a relayed stream, so from the start: a relay due
    // at start-up goes on air during the first file, not after it
    bool m_decoderReady = true;
    bool m_active = false;
    std::string m_activeUrl;
    std::string m_activeSubtype;
    int32_t m_activeBitrate = 0;

    // last: it ends before what its wake touches
    std::unique_ptr<stopWakeRegistration> m_stopWake;
};
