#pragma once
// The servers and workers that only the main thread starts, stops and restarts: the DJ side, the
// Flash policy server, the admin server, the special-file converter and the VU images.
//
// The DJ listeners and the Flash policy server each run on a thread of their own; a port that cannot
// be opened leaves that side stopped with one error line and start-up goes on. This build has none
// of the other servers yet: each start that the configuration asks for is refused with one warning; the admin server's place in the main loop's wait list is held by an event that
// is never set, so the list keeps its seven entries.

#include <cstdint>
#include <list>

#include "base/text/unicode/uniString.h"
#include "config/endpointConfig.h"

class apiServer;

// the running admin server; null while none exists
extern apiServer* gAdminServer;

// the admin server's entry in waitList; noAdminEventSlot while it has no place
constexpr uint64_t noAdminEventSlot = 99999;
extern uint64_t adminEventSlot;

void startDJServers();
void stopDJServers();
void restartDJServers();

void startFlashPolicyServer();
void stopFlashPolicyServer();
void restartFlashPolicyServer();

// places the admin server's request event in waitList: appended the first time, replaced in
// place afterwards
void startAdminServer();
void stopAdminServer();
void restartAdminServer();
// stopAdminServer, then the slot is given up
void shutdownAdminServer();

enum specialFileKind : int32_t { backupFile = 0, introFile = 1 };
void startSpecialFileConverter(const std::list<endpointConfig>& endpoints);
// an empty path clears that kind of file on the servers
void queueSpecialFile(const uniString::utf8& path, specialFileKind kind);
void stopSpecialFileConverter();

void createVUImages();
void reloadVUImages();
void destroyVUImages();
