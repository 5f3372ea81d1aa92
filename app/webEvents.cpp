#include "app/webEvents.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "admin/api/apiRequests.h"
#include "admin/api/apiServer.h"
#include "app/eventQueue.h"
#include "app/mainLoop.h"
#include "app/mainLog.h"
#include "app/stationFiles.h"
#include "audio/pcm/pendingTimeShift.h"
#include "base/net/http/httpErrorAnswer.h"
#include "base/net/http/httpServer_SocketListener.h"
#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "config/config.h"
#include "programming/dj/banDuration.h"
#include "programming/dj/djMgr.h"

namespace {

const std::string kOkPage = "<html><body>OK</body></html>";
const std::string kHtml = "text/html";
// a shift beyond a day is a typing error, not a wish for a day of silence
constexpr long long kTimeShiftLimitSeconds = 86400;

void sendOkPage(httpServer_RequestEntry& request) { request.setResponse(kOkPage, kHtml); }

void sendRawAnswer(httpServer_RequestEntry& request, const std::string& answer) {
    request.response() = answer;
    request.setResponse();
}

// the last value given for the name, or the default
std::string parameterOr(httpServer_RequestEntry& request, const char* name, const char* fallback) {
    std::string value = fallback;
    for (const auto& pair : request.parameters())
        if (pair.first.toStdString() == name) value = pair.second.toStdString();
    return value;
}

// the whole seconds of the shift still waiting to be applied
long long pendingWholeSeconds() {
    const double pending = pendingTimeShift.load();
    if (!std::isfinite(pending)) return 0;
    return static_cast<long long>(std::trunc(std::fmax(-1e15, std::fmin(1e15, pending))));
}

void answerTimeShift(httpServer_RequestEntry& request) {
    const long long pending = pendingWholeSeconds();
    if (pending != 0) {
        request.setResponse("<html><body>" + toString(pending) + "</body></html>", kHtml);
        return;
    }
    if (setTimeShift(request)) sendOkPage(request);
}

// whatever the rewrite options say; the calendar goes to the file the station read it from
void writeBack() {
    gOptions.write();
    saveCalendarToItsFile();
}

// one request's action and answer; true when it asks for a restart
bool actOn(const httpServer_RequestPtr& request, const adminApiDispatch& dispatch) {
    httpServer_RequestEntry& entry = *request;
    switch (entry.code) {
    case adminPathNone:
        sendOkPage(entry);
        webTest();
        return false;
    case adminPathApi:
        return dispatch(request);
    case adminPathQuit:
        sendOkPage(entry);
        requestStop();
        return false;
    case adminPathRotateLogs:
        sendOkPage(entry);
        rotateLogs();
        return false;
    case adminPathNextSong:
        sendOkPage(entry);
        requestNextSong();
        return false;
    case adminPathLoadPlaylist:
        sendOkPage(entry);
        requestPlaylistReload();
        return false;
    case adminPathToggleShuffle:
        sendOkPage(entry);
        toggleShuffle();
        return false;
    case adminPathKickDJ:
        kickDJ(entry);
        sendOkPage(entry);
        return false;
    case adminPathRestart:
        sendOkPage(entry);
        return true;
    case adminPathTimeShift:
        answerTimeShift(entry);
        return false;
    case adminPathWriteConfig:
        writeBack();
        sendOkPage(entry);
        return false;
    default:
        // the admin server gives no other code; whoever queued it still gets an answer
        sendRawAnswer(entry, gHttpNotFoundStatusLine + "Content-Type: text/html\r\nContent-Length: " +
                                 toString(gHttpNotFoundPage.size()) + "\r\n\r\n" + gHttpNotFoundPage);
        return false;
    }
}

// a request whose check or action failed before it was answered gets the failure as a 500 page
void answerFailure(httpServer_RequestEntry& request, const std::string& text) {
    if (request.response().empty()) sendRawAnswer(request, httpInternalErrorAnswer(text));
}

} // namespace

bool handleAdminRequests(httpServer_SocketListener& listener, const adminRequestCheck& check,
                         const adminApiDispatch& dispatch) {
    bool restart = false;
    while (!listener.requestQueueEmpty()) {
        const httpServer_RequestPtr request = listener.popRequest();
        if (!request) continue;
        try {
            if (!check(request)) continue;
            if (actOn(request, dispatch)) restart = true;
        } catch (const std::exception& failure) {
            mainLog().error("handleWebEvent" + logEscape(failure.what()));
            answerFailure(*request, failure.what());
        } catch (...) {
            mainLog().error("handleWebEvent Unknown exception");
            answerFailure(*request, "Unknown exception");
        }
    }
    return restart;
}

bool handleWebEvent(apiServer* server) {
    if (server == nullptr) return false;
    apiContext context;
    context.postMainMessage = &postToMainQueue;
    return handleAdminRequests(server->listener(), &apiCheckAuth,
                               [&context](const httpServer_RequestPtr& request) { return apiDispatch(request, context); });
}

void kickDJ(httpServer_RequestEntry& request) {
    const int32_t seconds = parseBanDuration(parameterOr(request, "duration", "00:15:00"));
    if (gDjMgr != nullptr) gDjMgr->banActiveDJ(seconds);
    mainLog().info("[MAIN] DJ Kick");
}

bool setTimeShift(httpServer_RequestEntry& request) {
    // what atoi reads, saturated instead of overflowing
    const long long seconds = std::strtoll(parameterOr(request, "t", "0").c_str(), nullptr, 10);
    if (seconds > kTimeShiftLimitSeconds || seconds < -kTimeShiftLimitSeconds) {
        const std::string text =
            "Time shift " + toString(seconds) + " refused: more than " + toString(kTimeShiftLimitSeconds) + " seconds";
        mainLog().warning("[MAIN] " + text);
        sendRawAnswer(request, httpBadRequestAnswer(text));
        return false;
    }
    pendingTimeShift = static_cast<double>(seconds);
    mainLog().info("[MAIN] Time shift " + toString(seconds));
    return true;
}

void webTest() { mainLog().info("[MAIN] web test"); }
