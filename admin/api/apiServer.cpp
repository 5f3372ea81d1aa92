#include "admin/api/apiServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>

#include "admin/api/apiCredentials.h"
#include "admin/api/apiLog.h"
#include "admin/api/apiRequests.h"
#include "admin/vu/vuLevelStream.h"
#include "admin/vu/vuMeter.h"
#include "base/files/regularFile.h"
#include "config/config.h"

namespace {

// the hand-over paths check the credentials on the runner thread, before the socket is given on
bool handOverAllowed(const httpServer_RequestPtr& request, int socket) {
    if (credentialMatches(request->getHeader("authorization"), gOptions.adminuser().toStdString(),
                          gOptions.adminpassword().toStdString()))
        return true;
    // a few hundred bytes into a fresh socket's empty buffer: one send takes them
    const std::string answer = apiUnauthorizedAnswer();
    if (::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        // the client is gone already
    }
    ::close(socket);
    return false;
}

int periodOf(const httpServer_RequestPtr& request) {
    for (const auto& parameter : request->parameters())
        if (parameter.first == uniString::utf8("period")) return numberOf(parameter.second.toStdString());
    return vuLevelStream::defaultPeriodMs;
}

void attachImageClient(const httpServer_RequestPtr& request, int socket, bool left) {
    if (!handOverAllowed(request, socket)) return;
    vuImagePair* pair = gVUImages;
    if (pair == nullptr) {
        ::close(socket);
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
    if (file.empty() || !readRegularFile(file, apiServer::maxPolicyFileBytes, content, why))
        return gHttpNotFoundStatusLine + "Content-Type:text/html\r\nContent-Length:" + std::to_string(gHttpNotFoundPage.size()) +
               "\r\n\r\n" + gHttpNotFoundPage;
    return httpOkAnswer(content.data(), static_cast<unsigned long>(content.size()), "text/xml");
}

} // namespace

apiServer::apiServer(int port, const std::string& address) {
    try {
        m_listener = makeListener(*this, port, address, {}, {});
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
            "/vumeterleft", [](httpServer_RequestPtr request, int socket) { attachImageClient(request, socket, true); }, 0);
        m_listener->addHandoverPath(
            "/vumeterright", [](httpServer_RequestPtr request, int socket) { attachImageClient(request, socket, false); }, 0);
        m_listener->addHandoverPath(
            "/vu.bin",
            [](httpServer_RequestPtr request, int socket) {
                if (handOverAllowed(request, socket)) vuStartLevelStream(periodOf(request), socket);
            },
            0);
        const std::string policyFile = gOptions.flashpolicyfile().toStdString();
        m_listener->addCallbackPath(
            "/crossdomain.xml",
            [policyFile](httpServer_RequestPtr request) {
                request->response() = policyAnswer(policyFile);
                return true;
            },
            0);
    } catch (const std::exception& failure) {
        stop();
        throw std::runtime_error(std::string("API server startup error. ") + failure.what());
    }
    apiWarnAboutPassword();
}

apiServer::~apiServer() {
    // the callbacks must not run while the listener goes
    stop();
    m_listener = httpServer_ListenerPtr();
}

int apiServer::port() const {
    socketOps::endpoint local;
    m_listener->localAddress(local);
    return local.port;
}
