/*
 * Starts, stops and restarts the servers around the main loop, and owns the special-file converter
 * and VU images. Ports and paths are read from the options at each start, so a restart picks up
 * changed settings. Failures of the DJ and flash servers are logged and undone, and a failed admin
 * server is replaced by a placeholder, so the station keeps running. The admin server is tied to
 * the main loop through its fixed slot in waitList, which must stay filled whether or not a server
 * exists.
 */
#include "app/serverControl.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "admin/api/apiServer.h"
#include "admin/vu/vuMeter.h"
#include "app/mainLog.h"
#include "app/mainLoop.h"
#include "app/titleUpdate.h"
#include "base/net/portle/portlePages.h"
#include "base/net/portle/portleServer.h"
#include "base/threads/event.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/thread.h"
#include "config/config.h"
#include "inputs/dj/djConnection.h"
#include "inputs/dj/djProtocolQuelmar.h"
#include "inputs/dj/djProtocolZint.h"
#include "inputs/flash/flashPolicyServer.h"
#include "outputs/converter/specialFileConverter.h"
#include "outputs/manager/sourceAndEndpointManager.h"

apiServer* gAdminServer = nullptr;
portleServer* gTitleUpdateServer = nullptr;
// A zero-based position in waitList. In a normal start it is 5, which the wait reports as 6,
// waitAdminServer.
uint64_t adminEventSlot = noAdminEventSlot;

namespace {

// holds the admin server's place in the wait list while no admin server exists
event gNoAdminServerEvent(true);

// The owner; gVUImages is the bare pointer that other code reads.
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
    // An absent listener is skipped, so the stop functions also work after a partial start.
    if (!listener) return;
    listener->stop();
    // The thread must have left the listener before reset frees it.
    listener->join();
    listener.reset();
}

// the title page's Portle server: at most this many clients at once, and its page buffer
constexpr int kTitleUpdateConnections = 16;
constexpr std::uint64_t kTitleUpdatePageBuffer = 128000;

// the admin API's server as server control holds it
class apiServerHandle : public adminServerHandle {
public:
    explicit apiServerHandle(int port) : m_server(port) {}
    // Points into this handle, so it is valid just as long as the handle lives.
    apiServer* server() override { return &m_server; }
    Win32SyncObject& requestEvent() override { return m_server.requestEvent(); }

private:
    apiServer m_server;
};

// adminport 0 serves nothing, as a DJ port of 0 does
std::unique_ptr<adminServerHandle> makeApiServer(int port) {
    // Null is not an error: startAdminServer then puts the placeholder event in the wait list.
    if (port == 0) return nullptr;
    return std::make_unique<apiServerHandle>(port);
}

adminServerFactory& adminFactory() {
    static adminServerFactory factory = makeApiServer;
    return factory;
}

std::unique_ptr<adminServerHandle>& runningAdminServer() {
    static std::unique_ptr<adminServerHandle> running;
    return running;
}

void startTitleUpdateServer(int djPort) {
    gTitleUpdateServer = portle_create(static_cast<std::uint16_t>(djPort), kTitleUpdateConnections, nullptr, nullptr,
                                       kTitleUpdatePageBuffer);
    if (gTitleUpdateServer == nullptr) throw std::runtime_error("Unable to create DJ web server for metadata updates!");
    static titleUpdateGuards guards; // the throttle remembers guessers across restarts of the page
    // The server is already in the global when this throws, so the stopDJServers call in
    // startDJServers' handler can destroy it.
    if (addTitleUpdatePage(gTitleUpdateServer, guards) != 1)
        throw std::runtime_error("Unable to add the DJ metadata update page");
}
// the special-file converter's thread; null while it is not running
std::unique_ptr<Tthread<specialFileConverter>> gConverterThread;


} // namespace

// Starts both DJ inputs or neither: if one fails, whatever was already started is stopped. The
// error is logged, not thrown, so the run continues without DJs.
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
            // The title page takes djport itself and the receiver the port above it: with djport
            // 8000, titles go to 8000 and audio to 8001.
            gQuelmarDjListener = std::make_unique<quelmarListener>(djPort + 1);
            mainLog().info("[MAIN] Broadcast Receiver thread starting");
            gQuelmarDjListener->start();
            startTitleUpdateServer(djPort);
        }
    } catch (const std::exception& failure) {
        stopDJServers();
        mainLog().error("[MAIN] " + logEscape(failure.what()));
    }
}

void stopDJServers() {
    if (gTitleUpdateServer != nullptr) {
        // The title page goes first, then the audio listeners are stopped and joined.
        portle_destroy(gTitleUpdateServer);
        gTitleUpdateServer = nullptr;
    }
    stopListener(gQuelmarDjListener);
    stopListener(gZintDjListener);
}

void restartDJServers() {
    stopDJServers();
    startDJServers();
}

void startFlashPolicyServer() {
    const int port = gOptions.flashpolicyserverport();
    // Port 0 turns the server off.
    if (port == 0) return;
    try {
        gFlashPolicyListener = std::make_unique<flashListener>(port);
        mainLog().info("[MAIN] Flash policy server receiver thread starting");
        gFlashPolicyListener->start();
    } catch (const std::exception& failure) {
        // Frees a listener that was created but whose thread could not start.
        stopFlashPolicyServer();
        mainLog().error("[MAIN] " + logEscape(failure.what()));
    }
}

void stopFlashPolicyServer() { stopListener(gFlashPolicyListener); }

void restartFlashPolicyServer() {
    stopFlashPolicyServer();
    startFlashPolicyServer();
}

void setAdminServerFactory(adminServerFactory factory) {
    // An empty factory brings back the built-in one. The change takes effect at the next start of
    // the admin server.
    adminFactory() = factory ? std::move(factory) : adminServerFactory(makeApiServer);
}

void startAdminServer() {
    const int port = gOptions.adminport();
    std::unique_ptr<adminServerHandle> made;
    try {
        made = adminFactory()(port);
    } catch (const std::exception& failure) {
        // a port another process holds must not take the air: the station plays on without the admin
        // server, and a later restart (message 3) tries again
        mainLog().error(failure.what());
    }
    // Taken before made is moved from. The address stays good afterwards, because moving the
    // unique_ptr does not move the server.
    Win32SyncObject* requestEvent = made ? &made->requestEvent() : &gNoAdminServerEvent;
    runningAdminServer() = std::move(made);
    gAdminServer = runningAdminServer() ? runningAdminServer()->server() : nullptr;
    if (adminEventSlot == noAdminEventSlot) {
        // The first start of a life appends, so this must run when the list holds exactly the
        // entries that precede the admin server's.
        adminEventSlot = waitList.size();
        waitList.push_back(requestEvent);
    } else if (adminEventSlot < waitList.size()) {
        // A restart replaces the entry in place; removing and appending it would shift the queue's
        // event from index 7 to 6.
        waitList[adminEventSlot] = requestEvent;
    } else {
        mainLog().error(
            "[MAIN] Admin server restart error. Event index is creater than the control array");
    }
}

void stopAdminServer() {
    // the stopped server's event must not stay in the list: the next wait would use freed memory
    if (adminEventSlot < waitList.size()) waitList[adminEventSlot] = &gNoAdminServerEvent;
    // Cleared before the server is freed, so the global does not point at a dead object.
    gAdminServer = nullptr;
    runningAdminServer().reset();
    // an image client was attached by the server that went: none outlives it, whatever comes next
    if (gVUImages) vuResetImageClients(*gVUImages);
}

void restartAdminServer() {
    stopAdminServer();
    startAdminServer();
}

void shutdownAdminServer() {
    stopAdminServer();
    // The slot is forgotten just here, at the end of a life, so the next life appends again. A
    // restart keeps it.
    adminEventSlot = noAdminEventSlot;
}

void startSpecialFileConverter(const std::list<endpointConfig>& endpoints) {
    // The converter gets a lookup function and asks for an endpoint's broadcaster by index when it
    // needs one.
    gConverterThread = std::make_unique<Tthread<specialFileConverter>>(
        endpoints, [](std::size_t i) { return gSourceAndEndpointManager.broadcasterOfEndpoint(i); });
    gConverterThread->start("convert");
    const uniString::utf8 backup = gOptions.serverbackupfile();
    // Files already configured are queued at start, since no change message will announce them.
    if (!backup.empty()) queueSpecialFile(backup, backupFile);
    const uniString::utf8 intro = gOptions.serverintrofile();
    if (!intro.empty()) queueSpecialFile(intro, introFile);
}

void queueSpecialFile(const uniString::utf8& path, specialFileKind kind) {
    // Without a converter the request is dropped; the start function queues the configured files
    // itself.
    if (!gConverterThread) return;
    specialFileConverter::message m;
    m.action = specialFileConverter::convertAction;
    m.path = path;
    m.kind = kind;
    gConverterThread->queueMessage(m);
}

void stopSpecialFileConverter() {
    if (!gConverterThread) return;
    specialFileConverter::message stop;
    stop.action = specialFileConverter::stopAction;
    // Stop travels through the same queue as the conversions. The join then waits for the thread
    // to end before it is freed.
    gConverterThread->queueMessage(stop);
    gConverterThread->join();
    gConverterThread.reset();
}

void createVUImages() {
    gOwnedVUImages = std::make_unique<vuImagePair>(gOptions.vuimagedirectory().toStdString(),
                                                   gOptions.vuimagesuffix().toStdString(),
                                                   gOptions.vuimagemimetype().toStdString());
    // Published once the pair is complete.
    gVUImages = gOwnedVUImages.get();
}

void reloadVUImages() {
    if (gVUImages)
        vuReloadImages(*gVUImages, gOptions.vuimagedirectory().toStdString(), gOptions.vuimagesuffix().toStdString(),
                       gOptions.vuimagemimetype().toStdString());
}

void destroyVUImages() {
    // Readers lose the pointer before the images are freed.
    gVUImages = nullptr;
    gOwnedVUImages.reset();
}
