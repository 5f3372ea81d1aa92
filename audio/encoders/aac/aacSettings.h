#pragma once
// How an AAC endpoint's bit rate and channel count become the codec's object type and channel mode.

#include <cstdint>

// MPEG-4 audio object type for a bit rate in kbps (bits per second / 1000, rounded down):
// below 41 HE-AAC v2 (29), 41 to 80 HE-AAC (5), 81 and more AAC-LC (2)
uint32_t aacObjectTypeForBitrate(int32_t kbps);

// The codec's channel mode: 1 -> 1; 2 -> 64 (parametric stereo) when the object type is HE-AAC v2,
// else 2; 3 to 6 -> the same number; 8 -> 7; anything else -> 0
uint32_t aacChannelMode(uint32_t channels, int32_t kbps);
