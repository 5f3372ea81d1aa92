/*
 * Chooses the answer to a parsed request and leaves it in the connection as a header, a body or
 * open file, offsets and a next state; nothing is sent here. portle_handleRequest checks the
 * credentials, splits off the query, finds the page and its bandwidth, then hands over to one
 * answer function per page kind. Those that fail fall back to portle_errorAnswer, which replaces
 * whatever was prepared with a fixed text. All of it, page callbacks included, runs under the
 * server mutex that the caller holds.
 */
#include "base/net/portle/portleAnswer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/net/portle/portlePages.h"

namespace {

// 200 and 206 carry no text: their entries exist for the use counters, and portle_errorAnswer
// refuses them. An entry with a header needs a body too, since its length is taken with strlen.
// The search stops at the code -1, so that entry must stay last.
portle_responseEntry gResponseTable[] = {
    {200, nullptr, nullptr, 0},
    {206, nullptr, nullptr, 0},
    {304, "HTTP/1.0 304 Not Modified\r\n\r\n",
     "<HTML><HEAD><title>Resource Not Modified</title></HEAD><BODY>Resource Not Modified (Portle)</BODY></HTML>", 0},
    {400, "HTTP/1.0 400 Bad Request\r\n\r\n",
     "<HTML><HEAD><title>Bad Request</title></HEAD><BODY>Bad Request</BODY></HTML>", 0},
    {401,
     "HTTP/1.0 401 Unauthorized\r\nServer: Portle\r\nWWW-authenticate: basic realm=\"Portle\"\r\n"
     "Content-type: text/html\r\n\r\n",
     "<HTML><HEAD><title>Unauthorized</title></HEAD><BODY>Unauthorized</BODY></HTML>", 0},
    {404,
     "HTTP/1.0 404 Not Found: Portle\r\nWWW-authenticate: basic realm=\"Portle\"\r\nContent-type: text/html\r\n\r\n",
     "<HTML><HEAD><title>Request Not Found</title></HEAD><BODY>Request Not Found</BODY></HTML>", 0},
    {412, "HTTP/1.0 412 Precondition Failed\r\n\r\n",
     "<HTML><HEAD><title>Request Precondition Failed</title></HEAD><BODY>Request Precondtion Failed "
     "(Portle)</BODY></HTML>",
     0},
    {416, "HTTP/1.0 416 Requested Range Not Satisfiable\r\n\r\n",
     "<HTML><HEAD><title>Not Satisfiable</title></HEAD><BODY>Request Range Not Satisfiable (Portle)</BODY></HTML>",
     0},
    {503, "HTTP/1.0 503 Service Unavailable\r\n\r\n",
     "<HTML><HEAD><title>Requested Service Unavailable</title></HEAD><BODY>Service Unavailable "
     "(Portle)</BODY></HTML>",
     0},
    {-1, nullptr, nullptr, 0},
};

// The increment is atomic but relaxed: the counter orders no other data.
void countUse(portle_responseEntry* entry) {
    if (entry) __atomic_fetch_add(&entry->uses, 1u, __ATOMIC_RELAXED);
}

// Frees only a buffer the connection owns. Bodies of memory pages and fixed answers are borrowed,
// and freeing them would hit the page's data or a string literal.
void dropBody(portleConnection* c) {
    if (c->bodyOwned) std::free(const_cast<char*>(c->body));
    c->body = nullptr;
    c->bodyOwned = 0;
    c->bodyLength = 0;
    c->bodyStart = 0;
    c->sentOffset = 0;
}

// Keeps the pointer, not a copy, so the header must live until it is sent: either a literal or the
// connection's own headerBuffer. For a HEAD request the callers pass portleClosing as the state
// that follows, which leaves the body unsent.
void startHeader(portleConnection* c, const char* header, int afterHeader) {
    c->headerText = header;
    c->headerLength = std::strlen(header);
    c->headerSentOffset = 0;
    c->state = portleSendingHeader;
    c->stateAfterHeader = afterHeader;
}

bool isHead(const portleConnection* c) { return (c->flags & portleFlagHead) != 0; }

// the prebuffer time and bitrate asked for in the query; other keys are the page's business
void readQueryKeys(portleConnection* c, const char* query) {
    // Walks the pieces between '&' signs. "x=1&bitrate=64000" skips the first piece and sets
    // requestedBitrate to 64000; when a key comes twice, the last one wins.
    const char* piece = query;
    while (piece && *piece) {
        const char* end = std::strchr(piece, '&');
        const std::size_t pieceLength = end ? static_cast<std::size_t>(end - piece) : std::strlen(piece);
        struct key {
            const char* name;
            bool isBitrate;
        };
        for (const key& k : {key{"prebuffertime=", false}, key{"bitrate=", true}}) {
            const std::size_t nameLength = std::strlen(k.name);
            if (pieceLength < nameLength || std::strncmp(piece, k.name, nameLength) != 0) continue;
            char value[256];
            std::size_t valueLength = pieceLength - nameLength;
            // A value longer than 255 characters is cut, so the copy and its NUL stay inside the
            // array.
            if (valueLength > sizeof(value) - 1) valueLength = sizeof(value) - 1;
            std::memcpy(value, piece + nameLength, valueLength);
            value[valueLength] = '\0';
            if (k.isBitrate) {
                c->requestedBitrate = static_cast<std::uint32_t>(std::atoi(value));
            } else {
                c->prebufferTime = std::atoi(value);
            }
        }
        if (!end || !end[1]) break;
        piece = end + 1;
    }
}

char* pageBuffer(portleServer* server) {
    // calloc may return null for a size of 0; asking for at least one byte makes null mean that
    // memory ran out.
    const std::uint64_t size = server->pageBufferSize ? server->pageBufferSize : 1;
    return static_cast<char*>(std::calloc(1, static_cast<std::size_t>(size)));
}

// The length comes back from a page's callback or handler; a value above the buffer's size would
// make the sender read past its end.
std::uint64_t clampedLength(portleServer* server, std::uint64_t length) {
    return length > server->pageBufferSize ? server->pageBufferSize : length;
}

void answerCallback(portleServer* server, portleConnection* c, portlePage* page, const char* query) {
    char* buffer = pageBuffer(server);
    if (!buffer) {
        portle_errorAnswer(server, c, 503);
        return;
    }
    // length goes in as the room in the buffer and comes back as the bytes written. A result of 0
    // or less, or a page without a callback, becomes a 404, and the buffer is freed here because
    // the connection does not own it yet.
    std::uint64_t length = server->pageBufferSize;
    const int result = page->callback ? page->callback(query, buffer, &length, page->context) : 0;
    if (result <= 0) {
        std::free(buffer);
        portle_errorAnswer(server, c, 404);
        return;
    }
    c->body = buffer;
    c->bodyOwned = 1;
    c->bodyLength = clampedLength(server, length);
    c->bodyStart = 0;
    c->sentOffset = 0;
    // A HEAD answer still names the full body length, although the body is not sent.
    std::snprintf(c->headerBuffer, sizeof(c->headerBuffer),
                  "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %llu\r\n\r\n", page->contentType,
                  static_cast<unsigned long long>(c->bodyLength));
    countUse(server->response200);
    startHeader(c, c->headerBuffer, isHead(c) ? portleClosing : portleSendingBody);
}

void answerMemory(portleServer* server, portleConnection* c, portlePage* page) {
    // A modification time of 0 means unknown and switches both conditions off, so the page is then
    // sent whatever dates the client named.
    if ((c->flags & portleFlagIfModifiedSince) && page->modificationTime != 0 &&
        page->modificationTime <= c->ifModifiedSince) {
        portle_errorAnswer(server, c, 304);
        return;
    }
    if ((c->flags & portleFlagIfUnmodifiedSince) && page->modificationTime != 0 &&
        page->modificationTime > c->ifUnmodifiedSince) {
        portle_errorAnswer(server, c, 412);
        return;
    }
    const std::int64_t size = page->size;
    std::int64_t first = 0;
    std::int64_t last = size - 1;
    // rangeFirst -2 marks the suffix form, with the count in rangeLast; rangeLast -1 marks an open
    // end. For 1000 bytes, the last 200 become 800 to 999, and "from 900" becomes 900 to 999.
    if (c->flags & portleFlagRange) {
        first = c->rangeFirst;
        last = c->rangeLast;
        if (first == -2) {
            // the suffix form: the last N bytes
            first = size - last;
            last = size - 1;
        } else if (last == -1 || last > size - 1) {
            last = size - 1;
        }
        // Catches a start beyond the end and also a suffix of 0 bytes: for 1000 bytes that gives
        // first 1000 and last 999.
        if (first > last) {
            portle_errorAnswer(server, c, 416);
            return;
        }
    }
    // A suffix longer than the page makes first negative: 1500 of 1000 gives -500. Starting at 0
    // then sends all 1000 bytes, which counts as whole and is answered with 200.
    const std::int64_t firstByte = first < 0 ? 0 : first;
    const std::int64_t count = last - firstByte + 1;
    c->body = static_cast<const char*>(page->data);
    c->bodyOwned = 0;
    c->bodyStart = static_cast<std::uint64_t>(firstByte);
    // Offsets count from the start of the page's data, not of the range. A range from 500 starts
    // with sentOffset and allowedEnd at 500, and the bandwidth pass moves allowedEnd on from
    // there.
    c->sentOffset = c->bodyStart;
    c->allowedEnd = c->bodyStart;
    c->bodyLength = static_cast<std::uint64_t>(count);
    const bool whole = count == size;
    std::snprintf(c->headerBuffer, sizeof(c->headerBuffer),
                  whole ? "HTTP/1.0 200 OK\r\ncontent-type: %s\r\ncontent-length: %lld\r\n\r\n"
                        : "HTTP/1.0 206 Partial Content\r\ncontent-type: %s\r\ncontent-length: %lld\r\n\r\n",
                  page->contentType, static_cast<long long>(count));
    countUse(whole ? server->response200 : server->response206);
    startHeader(c, c->headerBuffer, isHead(c) ? portleClosing : portleSendingBody);
}

void answerFile(portleServer* server, portleConnection* c, portlePage* page) {
    std::FILE* file = std::fopen(page->filePath, "rb");
    if (!file) {
        portle_errorAnswer(server, c, 404);
        return;
    }
    // The size is taken at each request by seeking to the end, so a file that changed between
    // requests gets its current length. The rewind afterwards is needed, or sending would start at
    // the end.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 0) {
        std::fclose(file);
        portle_errorAnswer(server, c, 404);
        return;
    }
    std::rewind(file);
    std::snprintf(c->headerBuffer, sizeof(c->headerBuffer),
                  "HTTP/1.0 200 OK\r\ncontent-type: %s\r\ncontent-length: %ld\r\n\r\n", page->contentType, size);
    countUse(server->response200);
    // Nothing will read the file after a HEAD answer, so it is closed here; otherwise the
    // connection takes over the open file.
    if (isHead(c)) {
        std::fclose(file);
    } else {
        c->file = file;
    }
    startHeader(c, c->headerBuffer, isHead(c) ? portleClosing : portleSendingFile);
}

void answerStream(portleServer* server, portleConnection* c, portlePage* page, const char* query) {
    char* buffer = pageBuffer(server);
    if (!buffer) {
        portle_errorAnswer(server, c, 503);
        return;
    }
    std::uint64_t length = server->pageBufferSize;
    // The handler gets the connection and can write its own header into headerBuffer. Clearing it
    // first keeps an earlier text from being sent, and the NUL set afterwards bounds the strlen in
    // startHeader.
    c->headerBuffer[0] = '\0';
    const int result = page->handler ? page->handler(query, buffer, &length, page->context, c) : 0;
    if (result <= 0) {
        std::free(buffer);
        portle_errorAnswer(server, c, 404);
        return;
    }
    // Other positive results are accepted as well, but not counted.
    if (result == 200) countUse(server->response200);
    c->headerBuffer[sizeof(c->headerBuffer) - 1] = '\0';
    c->body = buffer;
    c->bodyOwned = 1;
    c->bodyLength = clampedLength(server, length);
    c->bodyStart = 0;
    c->sentOffset = 0;
    startHeader(c, c->headerBuffer, isHead(c) ? portleClosing : portleSendingBody);
}

void answerDefault(portleServer* server, portleConnection* c, portlePage* page, const char* query) {
    char* buffer = pageBuffer(server);
    if (!buffer) {
        portle_errorAnswer(server, c, 503);
        return;
    }
    std::uint64_t length = server->pageBufferSize;
    const int result = page->handler ? page->handler(query, buffer, &length, page->context, c) : 0;
    if (result <= 0) {
        std::free(buffer);
        portle_errorAnswer(server, c, 404);
        return;
    }
    length = clampedLength(server, length);
    if (isHead(c)) {
        // the handler wrote header and body together: keep the header only
        for (std::uint64_t i = 0; i + 4 <= length; ++i) {
            // In "HTTP/1.0 200 OK\r\n\r\nhi" the blank line is found at 15, so 19 of the 21 bytes
            // are kept. Without a blank line the whole text goes out.
            if (std::memcmp(buffer + i, "\r\n\r\n", 4) == 0) {
                length = i + 4;
                break;
            }
        }
    }
    c->body = buffer;
    c->bodyOwned = 1;
    c->bodyLength = length;
    c->bodyStart = 0;
    c->sentOffset = 0;
    // There is no separate header to send, so the connection goes straight to the body state.
    c->state = portleSendingBody;
}

} // namespace

portle_responseEntry* portle_staticResponseTable() { return gResponseTable; }

portle_responseEntry* portle_getResponseTable(portleServer* server, int* count) {
    // The count leaves out the closing -1 entry.
    if (count) *count = server ? server->responseCount : 9;
    return server ? server->responses : gResponseTable;
}

int portle_errorAnswer(portleServer* server, portleConnection* c, int code) {
    portle_responseEntry* entry = server->responses;
    while (entry->code != -1 && entry->code != code) ++entry;
    // Returning before dropBody leaves the connection untouched when there is no fixed text for
    // the code.
    if (entry->code == -1 || !entry->header) return -1;
    // Releases a body prepared earlier and clears bodyOwned, so the literal set below is never
    // passed to free.
    dropBody(c);
    // a fixed answer is neither rate-limited nor a completed delivery of the page
    c->page = nullptr;
    c->body = entry->body;
    c->bodyLength = std::strlen(entry->body);
    countUse(entry);
    startHeader(c, entry->header, isHead(c) ? portleClosing : portleSendingBody);
    return 1;
}

void portle_handleRequest(portleServer* server, portleConnection* c) {
    if (server->credentialsRequired && std::strcmp(c->credentials, server->credentials) != 0) {
        portle_errorAnswer(server, c, 401);
        return;
    }
    const char* query = nullptr;
    // The target is cut in place: "/live?bitrate=64000" leaves "/live" for the page search and
    // "bitrate=64000" as the query. Without a '?', callbacks and handlers get a null query.
    char* mark = std::strchr(c->target, '?');
    if (mark) {
        *mark = '\0';
        query = mark + 1;
        readQueryKeys(c, query);
    }
    portlePage* page = portle_findPage(server, c->target);
    if (!page) {
        if (server->defaultPage) {
            answerDefault(server, c, server->defaultPage, query);
        } else {
            portle_errorAnswer(server, c, 404);
        }
        return;
    }
    // Counted before the bandwidth check, so a request turned away with 503 is included. The
    // default page has returned above and is not counted.
    ++page->requestCount;
    c->page = page;
    std::uint32_t rate = page->rate;
    // The client can only lower the rate: asking for 64000 on a page of 128000 gives 64000, asking
    // for 256000 leaves 128000.
    if (c->requestedBitrate != 0 && c->requestedBitrate < rate) rate = c->requestedBitrate;
    // The field is unsigned but holds a signed value, since the bandwidth pass can go below zero.
    // 4294967295 must be read as -1, not as a huge reserve.
    const std::int64_t remaining = static_cast<std::int32_t>(server->remainingBandwidth);
    if (remaining - static_cast<std::int64_t>(rate) < 0) {
        portle_errorAnswer(server, c, 503);
        return;
    }
    switch (page->kind) {
    case portlePageCallback:
        answerCallback(server, c, page, query);
        break;
    case portlePageMemory:
        answerMemory(server, c, page);
        break;
    case portlePageFile:
        answerFile(server, c, page);
        break;
    case portlePageStream:
        answerStream(server, c, page, query);
        break;
    default:
        portle_errorAnswer(server, c, 404);
        break;
    }
}
