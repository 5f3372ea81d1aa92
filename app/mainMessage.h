#pragma once
// The codes the main event queue carries to the main loop; 0 is no message.

#include <cstdint>

struct mainMessage {
    enum : std::uint32_t {
        none = 0,
        captureStart = 1,
        captureStop = 2,
        adminServerRestart = 3,
        djServerRestart = 4,
        vuImageReload = 5,
        djReplayGainAdjust = 6,
        captureReplayGainAdjust = 7,
        flashPolicyServerRestart = 8,
        backupFileChanged = 9,
        introFileChanged = 10,
    };

    mainMessage() = default;
    mainMessage(std::uint32_t value) : code(value) {} // so a bare code can be pushed

    std::uint32_t code = none;
};

mainMessage makeMsgCode(std::uint32_t code);
mainMessage captureStartCode();
mainMessage captureStopCode();
