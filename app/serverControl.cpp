#include "app/serverControl.h"

#include <memory>

#include "admin/vu/vuMeter.h"
#include "app/mainLog.h"
#include "app/mainLoop.h"
#include "base/threads/event.h"
#include "base/util/numberText.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/thread.h"
#include "config/config.h"
#include "inputs/dj/djConnection.h"
#include "inputs/dj/djProtocolQuelmar.h"
#include "inputs/dj/djProtocolZint.h"
#include "inputs/flash/flashPolicyServer.h"
#include "outputs/manager/sourceAndEndpointManager.h"

apiServer* gAdminServer = nullptr;
uint64_t adminEventSlot = noAdminEventSlot;

namespace {

// holds the admin server's place in the wait list while no admin server exists
event gNoAdminServerEvent(true);

std::unique_ptr<vuImagePair> gOwnedVUImages;

// the live-input listeners, each on its own thread while it exists
using zintListener = Tthread<djConnection<djProtocolZint>>;
using quelmarListener = Tthread<djConnection<djProtocolQuelmar>>;
using flashListener = Tthread<flashPolicyServer>;
std::unique_ptr<zintListener> gZintDjListener;
std::unique_ptr<quelmarListener> gQuelmarDjListener;
std::unique_ptr<flashListener> gFlashPolicyListener;

// a framed DJ's metadata document is that DJ's title
void djTitleToEndpoints(const titleRecord& title, const uniString::utf8& djName) {
    gSourceAndEndpointManager.setTitle(title, sourceId::dj(djName), false);
}

template <class L>
void stopListener(std::unique_ptr<L>& listener) {
    if (!listener) return;
    listener->stop();
    listener->join();
    listener.reset();
}


} // namespace

void startDJServers() {
    try {
        const int djPort = gOptions.djport();
        const int djPort2 = gOptions.djport2();
        if (djPort2 != 0) {
            gZintDjListener = std::make_unique<zintListener>(djPort2, djProtocolZint::titleSink(djTitleToEndpoints));
            mainLog().info("[MAIN] Quelmar 2 receiver thread starting");
            gZintDjListener->start();
        }
        if (djPort != 0) {
            gQuelmarDjListener = std::make_unique<quelmarListener>(djPort + 1);
            mainLog().info("[MAIN] Broadcast Receiver thread starting");
            gQuelmarDjListener->start();
        }
    } catch (const std::exception& failure) {
        stopDJServers();
        mainLog().error("[MAIN] " + logEscape(failure.what()));
    }
}

void stopDJServers() {
    stopListener(gQuelmarDjListener);
    stopListener(gZintDjListener);
}

void restartDJServers() {
    stopDJServers();
    startDJServers();
}

void startFlashPolicyServer() {
    const int port = gOptions.flashpolicyserverport();
    if (port == 0) return;
    try {
        gFlashPolicyListener = std::make_unique<flashListener>(port);
        mainLog().info("[MAIN] Flash policy server receiver thread starting");
        gFlashPolicyListener->start();
    } catch (const std::exception& failure) {
        stopFlashPolicyServer();
        mainLog().error("[MAIN] " + logEscape(failure.what()));
    }
}

void stopFlashPolicyServer() { stopListener(gFlashPolicyListener); }

void restartFlashPolicyServer() {
    stopFlashPolicyServer();
    startFlashPolicyServer();
}

void startAdminServer() {
    const int port = gOptions.adminport();
    if (port != 0)
        mainLog().warning("[MAIN] The admin server is not supported by this build; adminport=" + toString(port) +
                          " is not opened");
    Win32SyncObject* requestEvent = &gNoAdminServerEvent;
    if (adminEventSlot == noAdminEventSlot) {
        adminEventSlot = waitList.size();
        waitList.push_back(requestEvent);
    } else if (adminEventSlot < waitList.size()) {
        waitList[adminEventSlot] = requestEvent;
    } else {
        mainLog().error(
            "[MAIN] Admin server restart error. Event index is creater than the control array");
    }
}

void stopAdminServer() {
    gAdminServer = nullptr;
    // the stopped server's event must not stay in the list
    if (adminEventSlot < waitList.size()) waitList[adminEventSlot] = &gNoAdminServerEvent;
}

void restartAdminServer() {
    stopAdminServer();
    startAdminServer();
}

void shutdownAdminServer() {
    stopAdminServer();
    adminEventSlot = noAdminEventSlot;
}

void startSpecialFileConverter(const std::list<endpointConfig>&) {
    const uniString::utf8 backup = gOptions.serverbackupfile();
    if (!backup.empty()) queueSpecialFile(backup, backupFile);
    const uniString::utf8 intro = gOptions.serverintrofile();
    if (!intro.empty()) queueSpecialFile(intro, introFile);
}

void queueSpecialFile(const uniString::utf8& path, specialFileKind kind) {
    mainLog().warning(std::string("[MAIN] Server ") + (kind == introFile ? "intro" : "backup") +
                      " files are not supported by this build; " +
                      (path.empty() ? std::string("the clear request") : path.toStdString()) + " is not sent");
}

void stopSpecialFileConverter() {}

void createVUImages() {
    gOwnedVUImages = std::make_unique<vuImagePair>();
    gVUImages = gOwnedVUImages.get();
}

void reloadVUImages() {}

void destroyVUImages() {
    gVUImages = nullptr;
    gOwnedVUImages.reset();
}
