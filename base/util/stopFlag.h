#pragma once
// The process-wide stop flag and the sleeps that honour it.

#include <atomic>

extern std::atomic<bool> gStopRequested;

bool stopRequested();
void setStopRequested(bool value);

// waits by select() without descriptors; returns select()'s result; ignores the stop flag
int sleepFor(int seconds, int microseconds);
// waits up to n seconds in one-second steps, returning early once a stop is requested
void sleepSeconds(int n);
