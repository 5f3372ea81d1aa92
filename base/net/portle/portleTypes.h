#pragma once
// The records of a Portle server. All of them are allocated zeroed (calloc) and kept in
// singly linked lists; texts live in fixed NUL-terminated fields.

#include <pthread.h>

#include <cstdint>
#include <cstdio>

struct portleConnection;
class portleGuards;

// int (query, buffer, length, context): writes the body into the buffer and sets the length
typedef int (*portleCallback)(const char* query, char* buffer, std::uint64_t* length, void* context);
// as portleCallback, with the connection for handlers that write their own header
typedef int (*portleHandler)(const char* query, char* buffer, std::uint64_t* length, void* context,
                             portleConnection* connection);

enum portlePageKind { portlePageCallback = 1, portlePageMemory = 2, portlePageFile = 3, portlePageStream = 4, portlePageDefault = 5 };

enum portleConnectionState {
    portleReading = 1,
    portleReady = 3,
    portleSendingHeader = 4,
    portleSendingBody = 5,
    portleSendingFile = 6,
    portleClosing = 7
};

enum portleRequestFlags {
    portleFlagHead = 2,
    portleFlagPost = 4,
    portleFlagRange = 8,
    portleFlagIfModifiedSince = 16,
    portleFlagIfUnmodifiedSince = 32
};

const int portleLineSize = 512;     // 511 characters and the NUL
const int portleMaxLines = 25;      // reaching this many non-empty lines is a bad request
const int portleHeaderBufferSize = 4096;
const int portleNameSize = 1024;
// what one client may cost before its request is answered
const int portleReadPerPass = 4096;  // bytes read from one connection in one pass
const int portleMaxHeadBytes = 32768; // a longer request head closes the connection
const int portleTypeSize = 512;

struct portlePage {
    portlePage* next;
    int kind;
    int size;
    char name[portleNameSize];
    char contentType[portleTypeSize];
    char filePath[portleNameSize];
    const void* data;
    portleCallback callback;
    portleHandler handler;
    void* context;
    std::uint32_t rate;
    std::uint32_t burst;
    std::int64_t modificationTime;
    std::uint32_t requestCount;
    std::uint32_t completedCount;
};

struct portle_responseEntry {
    int code;
    const char* header;
    const char* body;
    std::uint32_t uses;
};

struct portleConnection {
    portleConnection* next;
    int state;
    int stateAfterHeader;
    int socket;

    int lineLength;
    int requestLineSeen;
    char line[portleLineSize];
    int lineCount;
    int discardingLine; // the rest of an over-long line is being skipped
    int headBytes;      // every byte of the request read so far, line ends and skipped rests included

    std::FILE* file;

    const char* body; // freed with the connection when bodyOwned
    int bodyOwned;
    std::uint64_t bodyLength;
    std::uint64_t sentOffset;

    const char* headerText;
    char headerBuffer[portleHeaderBufferSize];
    std::uint64_t headerLength;
    std::uint64_t headerSentOffset;

    char target[portleNameSize];
    char credentials[portleLineSize];

    portlePage* page;

    std::uint64_t allowedEnd;
    std::uint8_t bitCarry;

    std::int32_t rangeFirst;
    std::int32_t rangeLast;

    std::uint64_t bodyStart;

    std::int32_t prebufferTime;
    std::uint32_t requestedBitrate;

    // 64-bit so that dates after 2038 compare correctly
    std::int64_t ifModifiedSince;
    std::int64_t ifUnmodifiedSince;

    std::uint8_t flags;

    std::uint64_t lastProgressMillis; // monotonic time of the last byte moved
    std::uint64_t acceptMillis;       // the head must be whole by this plus the server's head time
    std::uint64_t answerDueMillis;    // non-zero: the prepared answer waits until then (portle_holdAnswer)
    char address[46];                 // the peer's address as text
};

struct portleServer {
    int listenSocket;
    int port;

    int stop;     // atomic access only
    int finished; // atomic access only

    int maxConnections;
    std::uint64_t pageBufferSize;

    int credentialsRequired;
    char credentials[1028];

    portleConnection* connections;
    portlePage* pages;
    portlePage* defaultPage;

    pthread_mutex_t lock;

    std::uint32_t maxPageRate;
    std::uint32_t totalBandwidth;
    std::uint32_t remainingBandwidth;

    portle_responseEntry* responses;
    portle_responseEntry* response200;
    portle_responseEntry* response206;
    int responseCount;

    std::uint32_t passesPerSecond;

    int liveConnections;

    pthread_t bandwidthThread;
    pthread_t requestThread;

    // a connection that moves no byte for this long is closed; read under the lock
    std::uint32_t idleTimeoutMillis;
    // a request head that is not whole this long after the accept closes the connection; under the lock
    std::uint32_t headTimeoutMillis;

    int wakeFd; // eventfd: wakes the request thread from its poll
    // the bandwidth thread starts with the first page rate and waits on this while no page has one
    pthread_cond_t bandwidthWake;
    int bandwidthStarted;

    portleGuards* guards; // the per-address limit and the counted lines of refusals
};
