/*
 * A length equal to the threshold is enough; the switch alone can refuse the fade.
 */
#include "audio/decodethread/crossfadeDecision.h"

bool crossfadeDecision(bool crossfadeSwitchOn, double previousSeconds, double newSeconds, double thresholdSeconds)
{
    return crossfadeSwitchOn && previousSeconds >= thresholdSeconds && newSeconds >= thresholdSeconds;
}
