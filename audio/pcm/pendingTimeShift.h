#pragma once
// The operator's time shift in seconds, waiting to be applied to the decoded audio: positive drops
// that much of what follows, negative inserts that much silence once. The admin side writes it, the
// distributor's setDecodedData alone reads and lowers it.

#include <atomic>

extern std::atomic<double> pendingTimeShift;
