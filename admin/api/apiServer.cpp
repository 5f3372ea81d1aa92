/*
 * Sets up the admin listener and ties its paths to their handlers. Action paths carry a code for
 * the main thread, the VU paths give their socket to the meter code, and the policy path is
 * answered by a callback. A head check is installed on the listener and looks paths up in the
 * listener's own table, so a path that is not added here gets a 404.
 */
#include "admin/api/apiServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>

#include "admin/api/apiLog.h"
#include "admin/api/apiRequests.h"
#include "admin/vu/vuLevelStream.h"
#include "admin/vu/vuMeter.h"
#include "base/files/regularFile.h"
#include "config/config.h"

namespace {

// The head check leaves this path open without credentials and the callback serves it, so both
// must use the same text.
const char* const kPolicyPath = "/crossdomain.xml";

httpServer_RunnerSettings adminSettings() {
    httpServer_RunnerSettings settings;
    settings.connectionsPerAddress = apiServer::connectionsPerAddress;
    settings.maxBodyBytes = apiServer::maxBodyBytes;
    return settings;
}

int periodOf(const httpServer_RequestPtr& request) {
    // The first parameter named period wins; a value without digits gives 0, not the default.
    for (const auto& parameter : request->parameters())
        if (parameter.first == uniString::utf8("period")) return numberOf(parameter.second.toStdString());
    return vuLevelStream::defaultPeriodMs;
}

// the head check has passed the credentials before any hand-over
void attachImageClient(int socket, bool left) {
    // The global is read once, so the pointer tested is the one used.
    vuImagePair* pair = gVUImages;
    if (pair == nullptr) {
        ::close(socket);
        // Without images nobody takes the socket over, so it has to be closed here.
        return;
    }
    if (left)
        vuAttachLeft(*pair, socket);
    else
        vuAttachRight(*pair, socket);
}

std::string policyAnswer(const std::string& file) {
    std::string content;
    std::string why;
    // No file named, an unreadable one and one above the size limit all give the same 404.
    if (file.empty() || !readRegularFile(file, apiServer::maxPolicyFileBytes, content, why))
        return httpNotFoundAnswer();
    return httpOkAnswer(content.data(), static_cast<unsigned long>(content.size()), "text/xml");
}

} // namespace

apiServer::apiServer(int port, const std::string& address, const loginThrottle::limits& throttle)
    : httpServer_Runner(adminSettings()) {
    try {
        m_listener = makeListener(*this, port, address, {}, {});
        // The head check keeps a reference to the listener, which therefore has to exist first.
        m_headCheck.reset(new apiHeadCheck(*m_listener, kPolicyPath, throttle));
        apiHeadCheck* headCheck = m_headCheck.get();
        // The lambda holds a plain pointer; it stays valid because m_headCheck outlives the
        // listener.
        m_listener->setHeadCheck([headCheck](const httpServer_RequestPtr& request) { return headCheck->check(request); });
        const struct {
            const char* path;
            int code;
        } actions[] = {{"/quit", apiPathQuit},           {"/api", apiPathApi},
                       {"/rotatelogs", apiPathRotateLogs}, {"/nextsong", apiPathNextSong},
                       {"/loadplaylist", apiPathLoadPlaylist}, {"/toggleshuffle", apiPathToggleShuffle},
                       {"/kickdj", apiPathKickDJ},       {"/restart", apiPathRestart},
                       {"/timeshift", apiPathTimeShift}, {"/writeconfig", apiPathWriteConfig}};
        for (const auto& action : actions) m_listener->addApplicationPath(action.path, action.code);
        m_listener->addHandoverPath(
            "/vumeterleft", [](httpServer_RequestPtr, int socket) { attachImageClient(socket, true); }, 0);
        m_listener->addHandoverPath(
            "/vumeterright", [](httpServer_RequestPtr, int socket) { attachImageClient(socket, false); }, 0);
        m_listener->addHandoverPath(
            "/vu.bin", [](httpServer_RequestPtr request, int socket) { vuStartLevelStream(periodOf(request), socket); }, 0);
        // The name is copied into the callback, so a later change of the option takes effect with
        // the next server object.
        const std::string policyFile = gOptions.flashpolicyfile().toStdString();
        m_listener->addCallbackPath(
            kPolicyPath,
            [policyFile](httpServer_RequestPtr request) {
                request->response() = policyAnswer(policyFile);
                return true;
            },
            0);
    } catch (const std::exception& failure) {
        // The destructor does not run for an object whose constructor throws, so the runner is
        // stopped here before the members go.
        stop();
        throw std::runtime_error(std::string("API server startup error. ") + failure.what());
    }
    // Reached only when the listener was set up, so a failed start gives no password warning.
    apiWarnAboutPassword();
}

apiServer::~apiServer() {
    // the callbacks must not run while the listener goes
    stop();
    m_listener = httpServer_ListenerPtr();
}

int apiServer::port() const {
    socketOps::endpoint local;
    // Asked of the listener rather than remembered: a socket bound to port 0 gets a free port from
    // the system.
    m_listener->localAddress(local);
    return local.port;
}
