/*
 * Defines the three shared ring pointers, null until assigned.
 */
#include "audio/decoders/live/inputRings.h"

lockedRingBuffer* gDjRing = nullptr;
lockedRingBuffer* gCaptureRing = nullptr;
lockedRingBuffer* gRelayRing = nullptr;
