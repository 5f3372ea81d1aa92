/*
 * Defines the shared ring pointers, null until a run publishes its rings.
 */
#include "app/inputRings.h"

lockedRingBuffer* gDjRing = nullptr;
lockedRingBuffer* gCaptureRing = nullptr;
lockedRingBuffer* gRelayRing = nullptr;
