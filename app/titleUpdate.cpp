#include "app/titleUpdate.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/mainLog.h"
#include "app/titleUpdateQuery.h"
#include "audio/sources/sourceId.h"
#include "audio/sources/titleRecord.h"
#include "base/net/portle/portlePages.h"
#include "base/net/portle/portleServer.h"
#include "base/text/outside/outsideText.h"
#include "base/text/url/urlEncoding.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "programming/dj/djLogin.h"
#include "programming/dj/djMgr.h"

namespace {

const char kTitleUpdateAnswer[] = "<html><body>Title Updated</body></html>";

enum class outcome { updated, refused, loginFailed, loginPassed };

// a refusal's warning, at most once a minute per address and kind, with the count it stands for; the
// key holds no outside text, or a guess with a new user name each time would be a new line each time
void refusal(titleUpdateGuards& guards, const std::string& address, const char* kind, const std::string& text) {
    std::uint64_t count = 0;
    if (!guards.refusals.note(std::string(kind) + "|" + address, countedLine::clock::now(), count)) return;
    mainLog().warning(text + " (" + countedLine::sinceLastLine(count) + ")");
}

outcome handOn(titleUpdateGuards& guards, const std::string& address, const titleUpdateQuery& fields) {
    const std::string from = " from " + logEscape(address);
    djInfo onAir;
    uniString::utf8 streamType, clientAddress;
    uint32_t clientPort = 0;
    if (gDjMgr == nullptr || !gDjMgr->getActiveDJ(onAir, streamType, clientAddress, clientPort)) {
        refusal(guards, address, "nodj", "[TITLEUPDATE] No DJ connected" + from);
        return outcome::refused;
    }
    uniString::utf8 name, password;
    if (!splitDJLogin(urlDecodeLenient(fields.pass), name, password)) {
        // without its ':' the text may be a password alone: it never reaches the log
        refusal(guards, address, "format", "[TITLEUPDATE] DJ password has bad format" + from);
        return outcome::loginFailed;
    }
    if (name != onAir.name || password != onAir.password) {
        refusal(guards, address, "login",
                "[TITLEUPDATE] Invalid DJ login or password" + from + ", user \"" + logEscape(name.toStdString()) + "\"");
        return outcome::loginFailed;
    }
    if (fields.mode != "updinfo") {
        refusal(guards, address, "command", "[TITLEUPDATE] Invalid metadata command" + from);
        return outcome::loginPassed;
    }

    mainLog().info("[TITLEUPDATE] Receiving DJ metadata \"" + logEscape(fields.song) + "\"");
    titleRecord title;
    title.title = uniString::utf8(fields.song);
    metadataRelayFlag(title) = true;
    mainLog().info("[TITLEUPDATE] Relaying DJ metadata");
    gSourceAndEndpointManager.setTitle(title, sourceId::dj(onAir.name), false);
    return outcome::updated;
}

// after too many failures from the address every answer waits, so guessing gets slow; the request
// thread serves the others meanwhile
void holdIfThrottled(titleUpdateGuards& guards, portleConnection* connection, outcome result) {
    if (result == outcome::refused) return; // nothing was checked
    const bool succeeded = result != outcome::loginFailed;
    const auto delay = guards.logins.answerDelay(connection->address, succeeded, loginThrottle::clock::now());
    portle_holdAnswer(connection,
                      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
}

} // namespace

int addTitleUpdatePage(portleServer* server, titleUpdateGuards& guards) {
    return portle_addStreamPage(server, "/admin.cgi", &guards, titleUpdate);
}

int titleUpdate(const char* query, char* buffer, std::uint64_t* length, void* context, portleConnection* connection) {
    const std::uint64_t answerLength = sizeof kTitleUpdateAnswer - 1;
    if (buffer == nullptr || length == nullptr || *length < answerLength || context == nullptr || connection == nullptr)
        return 0;
    titleUpdateGuards& guards = *static_cast<titleUpdateGuards*>(context);
    try {
        const outcome result = handOn(guards, connection->address, parseTitleUpdateQuery(query == nullptr ? "" : query));
        holdIfThrottled(guards, connection, result);
        if (result != outcome::updated) return 0;
    } catch (const std::exception& failure) {
        // Portle is C underneath: nothing may leave this handler
        mainLog().error("[TITLEUPDATE] " + logEscape(failure.what()));
        return 0;
    } catch (...) {
        mainLog().error("[TITLEUPDATE] Unknown exception");
        return 0;
    }
    std::snprintf(connection->headerBuffer, sizeof(connection->headerBuffer),
                  "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n",
                  static_cast<int>(answerLength));
    std::memcpy(buffer, kTitleUpdateAnswer, answerLength);
    *length = answerLength;
    return 200;
}
