#pragma once
// One client connection: a socket to one endpoint and the queue of requests worked off over it,
// one after the other. Always made as refCountedTimeSlicer<httpClient_Connection, trigger> and
// stepped by an httpClient_Runner.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "base/net/client/chunkedDecoder.h"
#include "base/net/client/httpClient_Endpoint.h"
#include "base/net/client/httpClient_Request.h"
#include "base/net/client/httpClient_RequestResponseEntry.h"
#include "base/net/fsm/fsm.h"
#include "base/net/fsm/refCountBaseMT.h"
#include "base/net/fsm/refCountedTimeSlicer.h"
#include "base/net/fsm/refPtr.h"
#include "base/net/fsm/trigger.h"
#include "base/net/sockets/socketOps.h"
#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"

typedef void (*responseCallback_t)(refPtr<httpClient_Request>, refPtr<httpClient_RequestResponseEntry>, void* userData);
typedef void (*errorCallback_t)(refPtr<httpClient_Request>, const std::string& text, void* userData);
typedef void (*progressCallback_t)(refPtr<httpClient_Request>, const std::string& text, void* userData);
typedef bool (*continueCallback_t)(refPtr<httpClient_Request>, void* userData);

// the wall clock in milliseconds, cut to 32 bits
std::uint32_t clockMillis();
// true once more than limit ms passed since start (0: never); a clock that went back restarts
bool timedOut(std::uint32_t& start, std::uint32_t limit);
// one recv of up to 32768 bytes appended to buffer
void receiveAvailable(socketOps::tSOCKET s, std::string& buffer, bool& error, int& errorNumber, bool& closed);
// the first header whose name equals the given one in ASCII lower case; headers.end() when none
std::map<std::string, std::string>::const_iterator findHeaderNoCase(const std::map<std::string, std::string>& headers,
                                                                    const std::string& name);

class httpClient_Connection {
public:
    typedef fsmMessage message_t;
    typedef fsm<httpClient_Connection, trigger> machine_t;
    typedef trigger (httpClient_Connection::*state_t)(const message_t&);

    class httpClient_RequestState : public refCountBaseMT {
    public:
        std::uint32_t timeoutMillis = 0;
        std::uint32_t startMillis = 0;
        std::int32_t attempts = 0;
        std::int32_t maxAttempts = 1;
        std::string lastError;
        std::string requestBytes;
        std::uint64_t sentBytes = 0;
        std::string receiveBuffer;
        std::uint64_t parsePos = 0;
        refPtr<httpClient_RequestResponseEntry> response;
        refPtr<httpClient_Request> request;
        bool haveLength = false;
        std::int64_t length = 0;
        chunkedDecoder chunks{0};
        errorCallback_t onError = nullptr;
        progressCallback_t onProgress = nullptr;
        responseCallback_t onResponse = nullptr;
        continueCallback_t onContinue = nullptr;
        void* userData = nullptr;
    };
    typedef refPtr<httpClient_RequestState> requestStateRef;

    explicit httpClient_Connection(const httpClient_Endpoint& where);
    ~httpClient_Connection();
    httpClient_Connection(const httpClient_Connection&) = delete;
    httpClient_Connection& operator=(const httpClient_Connection&) = delete;

    refPtr<httpClient_Request> queueRequest(refPtr<httpClient_Request> request, responseCallback_t onResponse,
                                            errorCallback_t onError, progressCallback_t onProgress,
                                            continueCallback_t onContinue, void* userData);
    refPtr<httpClient_Request> queueRequest(refPtr<httpClient_Request> request, responseCallback_t onResponse,
                                            errorCallback_t onError, progressCallback_t onProgress, void* userData);
    // the blocking form: every event becomes an entry on the request's own list
    refPtr<httpClient_Request> queueRequest(refPtr<httpClient_Request> request);

    void setNonblock(bool on);
    void createSocket();
    void closeSocket();
    void resetSocket();
    void reportProgress(const std::string& text);

    // Ends every queued request with an error callback carrying the text; for the owner that
    // lets the connection go, so that nobody waits for an answer that will never come. Not
    // while the connection is being stepped.
    void abandonRequests(const std::string& text);
    // set by the runner that lets the connection go; a removed connection takes no requests
    void markRemoved(bool removed) { m_removed.store(removed); }

    const httpClient_Endpoint& endpointOf() const { return endpoint; }
    socketOps::tSOCKET socketOf() const { return socket; }
    bool isConnected() const { return connected; }
    bool hasQueuedRequests() { return !requests.empty(); }

    // the states
    trigger startState(const message_t& m);
    trigger idleState(const message_t& m);
    trigger establishConnectionState(const message_t& m);
    trigger waitingForConnectionState(const message_t& m);
    trigger sendRequestState(const message_t& m);
    trigger readStatusLineState(const message_t& m);
    trigger readHeaderLineState(const message_t& m);
    trigger readBodyState(const message_t& m);
    trigger readBodyChunkedState(const message_t& m);
    trigger entityTrailersState(const message_t& m);
    trigger requestCompleteState(const message_t& m);
    trigger requestFailedState(const message_t& m);

private:
    class requestQueue {
    public:
        void push(const requestStateRef& state);
        bool empty();
        requestStateRef front();
        bool peek(requestStateRef& state);
        void pop();

    private:
        std::deque<requestStateRef> m_queue;
        Wexo_namespace::mutex m_lock;
        conditionVariable m_signal;
    };

    machine_t& machine();
    void go(trigger& result, state_t next);
    void fail(trigger& result, const std::string& text);
    // runs a state's work; whatever it throws fails the request, with the state's name for unknown throws
    template <class Work> void failOnThrow(trigger& result, const char* stateName, bool fullStop, Work&& work);
    // the user-abort and time checks at the start of a run; timeText empty: no time check
    void guard(const requestStateRef& state, const char* timeText);
    void checkBound(const requestStateRef& state);
    struct received {
        bool error = false;
        bool closed = false;
        int errorNumber = 0;
    };
    // one receive into the request's buffer, then the size bound; a receive error throws when errorsThrow
    received receive(const requestStateRef& state, bool errorsThrow);
    // the line loop of headers and trailers; true once the empty line is taken
    bool readFieldLines(const requestStateRef& state, bool closed);
    void chooseBodyReader(trigger& result, const requestStateRef& state);
    refPtr<httpClient_Request> enqueue(refPtr<httpClient_Request> request, const char* signature,
                                       responseCallback_t onResponse, errorCallback_t onError,
                                       progressCallback_t onProgress, continueCallback_t onContinue, void* userData,
                                       bool blocking);

    httpClient_Endpoint endpoint;
    socketOps::tSOCKET socket;
    bool connected;
    std::string errorText;
    requestQueue requests;
    std::atomic<bool> m_removed{false};
};

typedef refCountedTimeSlicer<httpClient_Connection, trigger> httpClient_ConnectionMachine;
