/*
 * Keeps a server's pages as a linked list, with the default page held apart from it, and changes
 * their settings. The functions that add, remove or change something take the server mutex for
 * their whole run, while portle_findPage and portle_freePages take none and rely on the caller.
 * Rates, limits and the pass rate set here are read by the bandwidth thread under the same mutex.
 * Removing a page also detaches the connections that still use it.
 */
#include "base/net/portle/portlePages.h"

#include "base/net/portle/portleServer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Unlocks on every return path of the scope. A copy would unlock the same mutex twice, hence the
// deleted copy operations.
class serverLock {
public:
    explicit serverLock(portleServer* server) : m_server(server) { pthread_mutex_lock(&m_server->lock); }
    ~serverLock() { pthread_mutex_unlock(&m_server->lock); }
    serverLock(const serverLock&) = delete;
    serverLock& operator=(const serverLock&) = delete;

private:
    portleServer* m_server;
};

// cuts texts that do not fit their field
void copyText(char* field, std::size_t size, const char* text) {
    // strncpy writes no NUL when the text fills the room, so the last byte is set by hand. A null
    // text becomes an empty one.
    std::strncpy(field, text ? text : "", size - 1);
    field[size - 1] = '\0';
}

// Needs the mutex held. A name already in the list is refused with null, the same result as
// running out of memory. calloc leaves a new page without a rate, a modification time or counts.
portlePage* appendPage(portleServer* server, const char* name, int kind) {
    if (portle_findPage(server, name)) return nullptr;
    portlePage* page = static_cast<portlePage*>(std::calloc(1, sizeof(portlePage)));
    if (!page) return nullptr;
    page->kind = kind;
    copyText(page->name, sizeof(page->name), name);
    // link points at the pointer to change, so an empty list needs no case of its own.
    portlePage** link = &server->pages;
    while (*link) link = &(*link)->next;
    *link = page;
    return page;
}

} // namespace

// Takes no lock, because portle_handleRequest and the functions here call it with the mutex held.
// The result may be used only as long as the mutex stays held, since portle_removePage frees
// pages. A null name finds nothing.
portlePage* portle_findPage(portleServer* server, const char* name) {
    if (!server || !name) return nullptr;
    for (portlePage* page = server->pages; page; page = page->next) {
        if (std::strcmp(page->name, name) == 0) return page;
    }
    return nullptr;
}

int portle_addPage(portleServer* server, const char* name, const char* contentType, void* context,
                   portleCallback callback) {
    if (!server || !name) return -1;
    serverLock hold(server);
    portlePage* page = appendPage(server, name, portlePageCallback);
    if (!page) return -1;
    copyText(page->contentType, sizeof(page->contentType), contentType);
    page->context = context;
    page->callback = callback;
    return 1;
}

int portle_addMemoryPage(portleServer* server, const char* name, const char* contentType, const void* data,
                         int size) {
    // Null data is accepted for an empty page only.
    if (!server || !name || size < 0 || (!data && size > 0)) return -1;
    serverLock hold(server);
    portlePage* page = appendPage(server, name, portlePageMemory);
    if (!page) return -1;
    copyText(page->contentType, sizeof(page->contentType), contentType);
    // Only the pointer is kept: the caller's data must stay valid and in place as long as the page
    // can be served.
    page->data = data;
    page->size = size;
    return 1;
}

int portle_addFilePage(portleServer* server, const char* name, const char* contentType, const char* filePath) {
    if (!server || !name || !filePath) return -1;
    serverLock hold(server);
    portlePage* page = appendPage(server, name, portlePageFile);
    if (!page) return -1;
    copyText(page->contentType, sizeof(page->contentType), contentType);
    // The file is not opened here; a path that does not exist is accepted and answers 404 when
    // requested.
    copyText(page->filePath, sizeof(page->filePath), filePath);
    return 1;
}

int portle_addStreamPage(portleServer* server, const char* name, void* context, portleHandler handler) {
    if (!server || !name) return -1;
    serverLock hold(server);
    portlePage* page = appendPage(server, name, portlePageStream);
    if (!page) return -1;
    page->context = context;
    page->handler = handler;
    return 1;
}

int portle_setDefaultPage(portleServer* server, void* context, portleHandler handler) {
    if (!server) return -1;
    serverLock hold(server);
    portlePage* page = server->defaultPage;
    // A second call changes the existing entry in place instead of allocating another.
    if (!page) {
        page = static_cast<portlePage*>(std::calloc(1, sizeof(portlePage)));
        if (!page) return -1;
        page->kind = portlePageDefault;
        server->defaultPage = page;
    }
    page->context = context;
    page->handler = handler;
    return 1;
}

int portle_removeDefaultPage(portleServer* server) {
    if (!server) return -1;
    serverLock hold(server);
    // No connection has to be detached, because portle_handleRequest does not store the default
    // page in one. free accepts null, so removing an absent page also returns 1.
    std::free(server->defaultPage);
    server->defaultPage = nullptr;
    return 1;
}

int portle_removePage(portleServer* server, const char* name) {
    if (!server || !name) return -1;
    serverLock hold(server);
    for (portlePage** link = &server->pages; *link; link = &(*link)->next) {
        portlePage* page = *link;
        if (std::strcmp(page->name, name) != 0) continue;
        // Must come before the free: the bandwidth pass follows c->page and would otherwise read
        // freed memory. The connections are set to closing, so their answers are broken off.
        for (portleConnection* c = server->connections; c; c = c->next) {
            if (c->page != page) continue;
            c->page = nullptr;
            c->state = portleClosing;
        }
        *link = page->next;
        std::free(page);
        portle_wake(server);
        return 1;
    }
    return -1;
}

int portle_getPageStats(portleServer* server, const char* name, std::uint32_t* requests, std::uint32_t* completed) {
    if (!server) return -1;
    serverLock hold(server);
    portlePage* page = portle_findPage(server, name);
    if (!page) return -1;
    // Either output may be null when the caller wants just the other number.
    if (requests) *requests = page->requestCount;
    if (completed) *completed = page->completedCount;
    return 1;
}

int portle_setPageTime(portleServer* server, const char* name, std::int64_t seconds) {
    if (!server) return -1;
    serverLock hold(server);
    portlePage* page = portle_findPage(server, name);
    if (!page) return -1;
    // Memory pages compare this with the dates a client sends; 0 turns the comparison off.
    page->modificationTime = seconds;
    return 1;
}

int portle_setPageRate(portleServer* server, const char* name, std::uint32_t rate, std::uint32_t burst) {
    if (!server) return -1;
    serverLock hold(server);
    portlePage* page = portle_findPage(server, name);
    if (!page) return -1;
    // With a maximum of 128000, a rate of 256000 becomes 128000. A maximum of 0 means no cap, and
    // a rate of 0 stays 0, so the page remains unpaced.
    if (server->maxPageRate != 0 && server->maxPageRate < rate) rate = server->maxPageRate;
    page->rate = rate;
    page->burst = burst ? 1 : 0;
    // without a rate a paced body may go on at once, and the bandwidth thread no longer wakes for it
    if (rate != 0)
        portle_bandwidthNeeded(server);
    else
        portle_wake(server);
    return 1;
}

int portle_setMaxPageRate(portleServer* server, std::uint32_t rate) {
    if (!server) return -1;
    serverLock hold(server);
    // Pages that already have a rate keep it; the cap applies when a rate is next set.
    server->maxPageRate = rate;
    return 1;
}

int portle_setTotalBandwidth(portleServer* server, std::uint32_t bitsPerSecond) {
    if (!server) return -1;
    serverLock hold(server);
    // remainingBandwidth is not touched here; the next bandwidth pass computes it from this total.
    server->totalBandwidth = bitsPerSecond;
    return 1;
}

int portle_setUpdateRate(portleServer* server, std::uint32_t passesPerSecond) {
    // The thread pauses 1000 / passesPerSecond milliseconds, so 50 gives 20; 0 has no such pause
    // and is refused.
    if (!server || passesPerSecond == 0) return -1;
    serverLock hold(server);
    server->passesPerSecond = passesPerSecond;
    return 1;
}

// Takes no lock and leaves c->page as it is in the connections, so nothing may still be using the
// pages when it is called. Both pointers end up null, so a second call finds nothing to free.
void portle_freePages(portleServer* server) {
    while (server->pages) {
        portlePage* page = server->pages;
        server->pages = page->next;
        std::free(page);
    }
    std::free(server->defaultPage);
    server->defaultPage = nullptr;
}
