#include "app/serverControl.h"

#include <memory>

#include "admin/vu/vuMeter.h"
#include "app/mainLog.h"
#include "app/mainLoop.h"
#include "base/threads/event.h"
#include "base/util/numberText.h"
#include "config/config.h"

apiServer* gAdminServer = nullptr;
uint64_t adminEventSlot = noAdminEventSlot;

namespace {

// holds the admin server's place in the wait list while no admin server exists
event gNoAdminServerEvent(true);

std::unique_ptr<vuImagePair> gOwnedVUImages;


} // namespace

void startDJServers() {
    const int djPort = gOptions.djport();
    const int djPort2 = gOptions.djport2();
    if (djPort == 0 && djPort2 == 0) return;
    mainLog().warning("[MAIN] DJ servers are not supported by this build; djport=" + toString(djPort) +
                      " and djport2=" + toString(djPort2) + " are not opened");
}

void stopDJServers() {}

void restartDJServers() {
    stopDJServers();
    startDJServers();
}

void startFlashPolicyServer() {
    const int port = gOptions.flashpolicyserverport();
    if (port == 0) return;
    mainLog().warning("[MAIN] The Flash policy server is not supported by this build; flashpolicyserverport=" +
                      toString(port) + " is not opened");
}

void stopFlashPolicyServer() {}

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
    gOwnedVUImages = std::make_unique<vuImagePair>(gOptions.vuimagedirectory().toStdString(),
                                                   gOptions.vuimagesuffix().toStdString(),
                                                   gOptions.vuimagemimetype().toStdString());
    gVUImages = gOwnedVUImages.get();
}

void reloadVUImages() {
    if (gVUImages)
        vuReloadImages(*gVUImages, gOptions.vuimagedirectory().toStdString(), gOptions.vuimagesuffix().toStdString(),
                       gOptions.vuimagemimetype().toStdString());
}

void destroyVUImages() {
    gVUImages = nullptr;
    gOwnedVUImages.reset();
}
