#pragma once
// Change notifications of the options: each posts main-loop message codes. Options that share a
// notification share the function, so a change by name runs each distinct one once.
//
// The main event queue lives in the application; it hands the configuration a poster at start-up
// (setMainMessagePoster). Without one, or while the poster reports that no queue exists, a
// notification is dropped with a debug line.

#include <cstdint>

namespace onChange {

// returns false when no event queue exists (the code was not delivered)
using mainMessagePoster = bool (*)(uint32_t code);
void setMainMessagePoster(mainMessagePoster poster);
// posts one code through the poster; never fails
void postMainMessage(uint32_t code);

uint32_t captureStopCode();
uint32_t adminServerRestartCode();
uint32_t djServerRestartCode();
uint32_t vuImageReloadCode();
uint32_t djReplayGainAdjustCode();
uint32_t captureReplayGainAdjustCode();
uint32_t flashPolicyServerRestartCode();
uint32_t backupFileChangedCode();
uint32_t introFileChangedCode();

void none();
void serverintrofile();
void serverbackupfile();
void capture();
void capturereplaygain();
void djreplaygain();
void vuimage();
void djport();
void adminport();
void flashpolicyserverport();
void flashpolicyfile();

using notification = void (*)();
// every notification that posts something, in the order a change by name runs them
extern const notification kRunOrder[10];

} // namespace onChange
