#pragma once
// The admin server's queued requests, answered on the main thread one by one.

#include <functional>

#include "base/net/http/httpServer_RequestEntry.h"

class apiServer;
class httpServer_SocketListener;

// Whether a queued request may be acted on; on false it has already been answered (the 401 page).
using adminRequestCheck = std::function<bool(const httpServer_RequestPtr& request)>;
// Answers one "/api" request completely; true when its operation asks for an in-process restart.
using adminApiDispatch = std::function<bool(const httpServer_RequestPtr& request)>;

// the path codes the admin server gives its action paths when it queues a request
enum adminPathCode : int {
    adminPathNone = 0,
    adminPathApi = 1,
    adminPathQuit = 2,
    adminPathRotateLogs = 3,
    adminPathNextSong = 4,
    adminPathLoadPlaylist = 5,
    adminPathToggleShuffle = 6,
    adminPathKickDJ = 7,
    adminPathRestart = 8,
    adminPathTimeShift = 9,
    adminPathWriteConfig = 10,
};

// Takes every request queued on the listener, oldest first, until the queue is empty, and gives each
// exactly one answer: the check's refusal, the action's page (the OK page before the action for quit,
// rotate, next song, reload, shuffle and restart; after it for kick, time shift and write-back), the
// dispatch's answer for "/api", the not-found page for an unknown code, or, when a check or an action
// throws before anything was answered, "500 Internal Server Error" with the failure's text (the failure
// is logged and the next request is taken). True when any request of the batch asked for a restart,
// whatever later ones did. Main thread only.
bool handleAdminRequests(httpServer_SocketListener& listener, const adminRequestCheck& check,
                         const adminApiDispatch& dispatch);

// True when a request asked for an in-process restart; false at once without a server.
bool handleWebEvent(apiServer* server);

// "/kickdj": bans the DJ on air for the parameter "duration" (default "00:15:00", read by
// parseBanDuration), then logs "[MAIN] DJ Kick"
void kickDJ(httpServer_RequestEntry& request);
// "/timeshift": the parameter "t" (default "0") as atoi reads it, without overflow, becomes the pending
// time shift. A value beyond +-86400 s changes nothing: false, with a warning and the 400 answer sent.
bool setTimeShift(httpServer_RequestEntry& request);
void webTest();
