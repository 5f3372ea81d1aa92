#pragma once
// The servers and workers that only the main thread starts, stops and restarts: the DJ side, the
// Flash policy server, the admin server, the special-file converter and the VU images.
//
// The DJ side serves the title page on djport and the two DJ source listeners (djport + 1, djport2);
// the listeners and the Flash policy server each run on a thread of their own. A port that cannot be
// opened leaves that side stopped with one error line and start-up goes on. The special-file
// converter is refused with one warning. While no admin server exists its place in the main loop's
// wait list is held by an event that is never set, so the list keeps its seven entries and never
// holds a deleted server's event.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "base/text/unicode/uniString.h"
#include "config/endpointConfig.h"

class apiServer;
class Win32SyncObject;
struct portleServer;

// the running admin server; null while none exists
extern apiServer* gAdminServer;
// the DJ title page on djport; null while it is not served
extern portleServer* gTitleUpdateServer;

// The admin server as server control owns it; the admin API supplies the real one.
class adminServerHandle {
public:
    // stops the server: its runner is woken, stopped and joined, its sockets closed
    virtual ~adminServerHandle() = default;
    virtual apiServer* server() = 0;
    // set while requests wait in the server's queue; lives as long as the handle
    virtual Win32SyncObject& requestEvent() = 0;
};
// Makes the admin server on the port, or answers null for none (the default makes apiServer, none for port 0);
// a server that cannot start throws, its text beginning "API server startup error. ".
using adminServerFactory = std::function<std::unique_ptr<adminServerHandle>(int port)>;
// what startAdminServer makes the server with from now on; an empty factory restores the default
void setAdminServerFactory(adminServerFactory factory);

// the admin server's entry in waitList; noAdminEventSlot while it has no place
constexpr uint64_t noAdminEventSlot = 99999;
extern uint64_t adminEventSlot;

// djport2 != 0: the framed DJ listener; djport != 0: the version-1 DJ listener on djport + 1, then
// the title page on djport. A failure stops the DJ side again and is logged; start-up goes on.
void startDJServers();
void stopDJServers();
void restartDJServers();

void startFlashPolicyServer();
void stopFlashPolicyServer();
void restartFlashPolicyServer();

// places the admin server's request event (or the placeholder while there is no server) in waitList:
// appended the first time, replaced in place afterwards. The factory's failure is not caught here;
// the slot then holds the placeholder.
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
