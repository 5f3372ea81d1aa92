#pragma once
// The process-wide stop flag and the sleeps that honour it.

#include <atomic>
#include <string>

extern std::atomic<bool> gStopRequested;

bool stopRequested();
void setStopRequested(bool value);

// A fatal error of a worker thread ends the station: the stop flag is set and the thread's name kept,
// so that the process can end with a failure status a supervisor restarts. The first name stays.
void setFatalStop(const std::string& thread);
std::string fatalStopThread(); // empty while no thread ended the station
void clearFatalStop();

// waits by select() without descriptors; returns select()'s result; ignores the stop flag
int sleepFor(int seconds, int microseconds);
// waits up to n seconds in one-second steps, returning early once a stop is requested
void sleepSeconds(int n);
