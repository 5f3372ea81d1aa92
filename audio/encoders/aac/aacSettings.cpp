/*
 * Both mappings use the same thresholds, so stereo mode 64 comes up just where the object type is
 * 29: 40 kbps gives 64, 41 gives 2.
 */
#include "audio/encoders/aac/aacSettings.h"

uint32_t aacObjectTypeForBitrate(int32_t kbps)
{
    if (kbps < 41) return 29;
    if (kbps <= 80) return 5;
    return 2;
}

uint32_t aacChannelMode(uint32_t channels, int32_t kbps)
{
    switch (channels) {
    case 1:
        return 1;
    case 2:
        return aacObjectTypeForBitrate(kbps) == 29 ? 64 : 2;
    case 3:
    case 4:
    case 5:
    case 6:
        return channels;
    case 8:
        return 7;
    default:
        return 0;
    }
}
