#pragma once
// The thread that turns the intro and backup files into every version-2.1 endpoint's own encoding
// and hands each result to that endpoint's framed sender; an empty path clears the kind's file on
// the servers. It works through a queue of messages, oldest first, one conversion at a time. A
// message that fails is logged and the thread takes the next; its temporary files go.

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <vector>

#include "base/text/unicode/uniString.h"
#include "base/threads/conditionVariable.h"
#include "base/threads/mutex.h"
#include "config/endpointConfig.h"

class baseBroadcaster;
class specialFileConversion;

class specialFileConverter {
public:
    enum kind : int32_t { backupFile = 0, introFile = 1 };
    enum action : int32_t { stopAction = 0, convertAction = 1 };
    struct message {
        int32_t action = convertAction;
        uniString::utf8 path; // empty: clear the kind's file
        int32_t kind = backupFile;
    };
    // the sender of the configured endpoint at a position; null when there is none
    using senderLookup = std::function<baseBroadcaster*(std::size_t endpointIndex)>;

    // "backup", "intro", "unknown"
    static const char* kindName(int32_t k);

    specialFileConverter(const std::list<endpointConfig>& endpoints, senderLookup senders);

    void queueMessage(const message& m);
    // waits while the queue is empty
    message takeMessage();
    // false for the stop message; every failure is logged here
    bool handleMessage(const message& m);

    // the thread body: message after message until the stop message
    int operator()();

    void convertFile(const uniString::utf8& path, int32_t kind);
    void clearFile(int32_t kind);

    // the longest the special-file DSP chain held the DSP mutex for one block, in microseconds
    uint64_t longestDspHoldMicros() const { return m_longestDspHold; }

    // the decoder's sink while a conversion runs on this thread
    void decodedBlock(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes);

private:
    std::vector<std::size_t> version21Endpoints() const;

    const std::vector<endpointConfig> m_endpoints;
    senderLookup m_senders;
    Wexo_namespace::mutex m_queueLock;
    conditionVariable m_queued;
    std::deque<message> m_messages;

    specialFileConversion* m_conversion = nullptr;
    std::string m_blockFailure; // a sink's failure, raised once the decoder returns
    std::vector<int16_t> m_processed;
    uint64_t m_longestDspHold = 0;
};
