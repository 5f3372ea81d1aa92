#pragma once
// The 26 operations of the /api form interface. Each runs on the main thread once the dispatcher has
// found a seq field, and gives its whole XML answer.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "admin/api/apiFields.h"

// the main event queue's codes that the operations post
constexpr uint32_t apiCaptureStartMessage = 1;
constexpr uint32_t apiCaptureStopMessage = 2;

// what the operations need of the application besides the managers
struct apiContext {
    // puts a code onto the main event queue (capture start and stop); false when there is none
    std::function<bool(uint32_t code)> postMainMessage;
};

using apiOperation = std::string (*)(const apiFields& fields, const apiContext& context);

std::string apiTest(const apiFields& fields, const apiContext& context);
std::string apiGetStatus(const apiFields& fields, const apiContext& context);
std::string apiGetOptions(const apiFields& fields, const apiContext& context);
std::string apiSetOptions(const apiFields& fields, const apiContext& context);
std::string apiGetEndpoints(const apiFields& fields, const apiContext& context);
std::string apiSetEndpoint(const apiFields& fields, const apiContext& context);
std::string apiDeleteEndpoint(const apiFields& fields, const apiContext& context);
std::string apiLogData(const apiFields& fields, const apiContext& context);
std::string apiNextTrack(const apiFields& fields, const apiContext& context);
std::string apiCapture(const apiFields& fields, const apiContext& context);
std::string apiQuit(const apiFields& fields, const apiContext& context);
std::string apiRestart(const apiFields& fields, const apiContext& context);

std::string apiListPlaylists(const apiFields& fields, const apiContext& context);
std::string apiPlaylistData(const apiFields& fields, const apiContext& context);
std::string apiAddPlaylist(const apiFields& fields, const apiContext& context);
std::string apiDeletePlaylist(const apiFields& fields, const apiContext& context);
std::string apiListEvents(const apiFields& fields, const apiContext& context);
std::string apiAddEvent(const apiFields& fields, const apiContext& context);
std::string apiDeleteEvent(const apiFields& fields, const apiContext& context);
std::string apiAbortEvent(const apiFields& fields, const apiContext& context);
std::string apiListDJs(const apiFields& fields, const apiContext& context);
std::string apiAddDJ(const apiFields& fields, const apiContext& context);
std::string apiModifyDJ(const apiFields& fields, const apiContext& context);
std::string apiDeleteDJ(const apiFields& fields, const apiContext& context);
std::string apiKickDJ(const apiFields& fields, const apiContext& context);
std::string apiUnkickDJ(const apiFields& fields, const apiContext& context);

// the operation of each op name (names are matched exactly)
const std::map<std::string, apiOperation>& apiOperationTable();
