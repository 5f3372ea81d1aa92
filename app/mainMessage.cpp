/*
 * Wraps codes as queue messages; sending them is left to the caller.
 */
#include "app/mainMessage.h"

mainMessage makeMsgCode(std::uint32_t code) { return mainMessage(code); }
mainMessage captureStartCode() { return mainMessage(mainMessage::captureStart); }
mainMessage captureStopCode() { return mainMessage(mainMessage::captureStop); }
