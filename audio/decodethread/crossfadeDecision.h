#pragma once
// Whether the change to a new playlist file is cross-faded: the distributor cross-fades at all, and
// both the file before and the new one last at least the threshold (so jingles and the first file
// after start-up, whose predecessor counts as 0 s long, start without a fade).

bool crossfadeDecision(bool crossfadeSwitchOn, double previousSeconds, double newSeconds, double thresholdSeconds);
