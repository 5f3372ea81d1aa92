#include "app/titleUpdate.h"

#include <cstring>
#include <exception>
#include <string>

#include "app/mainLog.h"
#include "app/titleUpdateQuery.h"
#include "audio/sources/sourceId.h"
#include "audio/sources/titleRecord.h"
#include "base/text/outside/outsideText.h"
#include "base/text/url/urlEncoding.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "programming/dj/djLogin.h"
#include "programming/dj/djMgr.h"

namespace {

const char kTitleUpdateAnswer[] = "<html><body>Title Updated</body></html>";

// 1 when the title was handed on
int handOn(const titleUpdateQuery& fields) {
    mainLog().info("[TITLEUPDATE] Receiving DJ metadata \"" + logEscape(fields.song) + "\"");

    djInfo onAir;
    uniString::utf8 streamType, clientAddress;
    uint32_t clientPort = 0;
    if (gDjMgr == nullptr || !gDjMgr->getActiveDJ(onAir, streamType, clientAddress, clientPort)) {
        mainLog().warning("[TITLEUPDATE] No DJ connected");
        return 0;
    }
    uniString::utf8 name, password;
    if (!splitDJLogin(urlDecodeLenient(fields.pass), name, password)) {
        mainLog().warning("[TITLEUPDATE] DJ password has bad format");
        return 0;
    }
    if (name != onAir.name || password != onAir.password) {
        mainLog().warning("[TITLEUPDATE] Invalid DJ login or password");
        return 0;
    }
    if (fields.mode != "updinfo") {
        mainLog().warning("[TITLEUPDATE] Invalid metadata command");
        return 0;
    }

    titleRecord title;
    title.title = uniString::utf8(fields.song);
    metadataRelayFlag(title) = true;
    mainLog().info("[TITLEUPDATE] Relaying DJ metadata");
    gSourceAndEndpointManager.setTitle(title, sourceId::dj(onAir.name), false);
    return 1;
}

} // namespace

int titleUpdate(const char* query, char* buffer, std::uint64_t* length, void*) {
    const std::uint64_t answerLength = sizeof kTitleUpdateAnswer - 1;
    if (buffer == nullptr || length == nullptr || *length < answerLength) return 0;
    try {
        if (handOn(parseTitleUpdateQuery(query == nullptr ? "" : query)) == 0) return 0;
    } catch (const std::exception& failure) {
        // Portle is C underneath: nothing may leave this callback
        mainLog().error("[TITLEUPDATE] " + logEscape(failure.what()));
        return 0;
    } catch (...) {
        mainLog().error("[TITLEUPDATE] Unknown exception");
        return 0;
    }
    std::memcpy(buffer, kTitleUpdateAnswer, answerLength);
    *length = answerLength;
    return 1;
}
