/*
 * Turns changed options into numbered messages for the main loop. A notification takes its code
 * from the functions below and gives it to postMainMessage, which calls the poster held in
 * gPoster. Codes posted before setMainMessagePoster has run are lost, not queued.
 */
#include "config/onChange.h"

#include <atomic>

#include "base/util/numberText.h"
#include "config/configLog.h"

namespace onChange {

namespace {
std::atomic<mainMessagePoster> gPoster{nullptr};
}

void setMainMessagePoster(mainMessagePoster poster)
{
    gPoster.store(poster);
}

void postMainMessage(uint32_t code)
{
    // One load serves both the test and the call, so a poster replaced in between cannot turn the
    // tested pointer into null.
    mainMessagePoster poster = gPoster.load();
    if (poster != nullptr && poster(code))
        return;
    configLog().debug("[CONFIG] Change notification " + toString(code) + " dropped (no event queue)");
}

uint32_t captureStopCode() { return 2; }
uint32_t adminServerRestartCode() { return 3; }
uint32_t djServerRestartCode() { return 4; }
uint32_t vuImageReloadCode() { return 5; }
uint32_t djReplayGainAdjustCode() { return 6; }
uint32_t captureReplayGainAdjustCode() { return 7; }
uint32_t flashPolicyServerRestartCode() { return 8; }
uint32_t backupFileChangedCode() { return 9; }
uint32_t introFileChangedCode() { return 10; }

void none() {}
void serverintrofile() { postMainMessage(introFileChangedCode()); }
void serverbackupfile() { postMainMessage(backupFileChangedCode()); }
void capture() { postMainMessage(captureStopCode()); }
void capturereplaygain() { postMainMessage(captureReplayGainAdjustCode()); }
void djreplaygain() { postMainMessage(djReplayGainAdjustCode()); }
void vuimage() { postMainMessage(vuImageReloadCode()); }
void djport() { postMainMessage(djServerRestartCode()); }
void adminport() { postMainMessage(adminServerRestartCode()); }
void flashpolicyserverport() { postMainMessage(flashPolicyServerRestartCode()); }
void flashpolicyfile()
{
    postMainMessage(flashPolicyServerRestartCode());
    postMainMessage(adminServerRestartCode());
}

// Entries differ as functions, not as codes: running both flashpolicyserverport and
// flashpolicyfile posts 8 twice. With fewer than ten initialisers the tail would hold null
// pointers.
const notification kRunOrder[10] = {serverintrofile,   serverbackupfile, capture, capturereplaygain,
                                    djreplaygain,      vuimage,          djport,  adminport,
                                    flashpolicyserverport, flashpolicyfile};

} // namespace onChange
