#pragma once
// The three input rings of one life: bytes of the DJ stream, captured PCM and the relayed stream.
// run creates them at start-up and deletes them at its end; null outside a life. The live inputs
// and capture write into them, the decode thread's decoders are their only readers.

#include <cstdint>

#include "base/buffers/lockedRingBuffer.h"

constexpr uint32_t inputRingSize = 1048576;

extern lockedRingBuffer* gDjRing;
extern lockedRingBuffer* gCaptureRing;
extern lockedRingBuffer* gRelayRing;
