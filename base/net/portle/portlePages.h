#pragma once
// The page table of a Portle server. Results are 1 on success and -1 on failure; every
// operation that reads or changes pages takes the server mutex, so none of them may be
// called from a page handler of the same server.

#include <cstdint>

#include "base/net/portle/portleTypes.h"

int portle_addPage(portleServer* server, const char* name, const char* contentType, void* context,
                   portleCallback callback);
int portle_addMemoryPage(portleServer* server, const char* name, const char* contentType, const void* data,
                         int size);
int portle_addFilePage(portleServer* server, const char* name, const char* contentType, const char* filePath);
int portle_addStreamPage(portleServer* server, const char* name, void* context, portleHandler handler);
// replaces a default page that is already installed
int portle_setDefaultPage(portleServer* server, void* context, portleHandler handler);
int portle_removeDefaultPage(portleServer* server);
// connections still answering from the page are closed, since its data may go with it
int portle_removePage(portleServer* server, const char* name);
// unlocked: for callers that hold the server mutex
portlePage* portle_findPage(portleServer* server, const char* name);
int portle_getPageStats(portleServer* server, const char* name, std::uint32_t* requests, std::uint32_t* completed);
int portle_setPageTime(portleServer* server, const char* name, std::int64_t seconds);
int portle_setPageRate(portleServer* server, const char* name, std::uint32_t rate, std::uint32_t burst);
int portle_setMaxPageRate(portleServer* server, std::uint32_t rate);
int portle_setTotalBandwidth(portleServer* server, std::uint32_t bitsPerSecond);
int portle_setUpdateRate(portleServer* server, std::uint32_t passesPerSecond);

// frees every page and the default page; the caller holds the mutex or owns the server alone
void portle_freePages(portleServer* server);
