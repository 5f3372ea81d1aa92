#pragma once
// The process-wide stop flag and the sleeps that honour it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

extern std::atomic<bool> gStopRequested;

bool stopRequested();
void setStopRequested(bool value);

// A wait that a stop must end registers how to wake it, for as long as the registration lives:
// setStopRequested(true) calls every registered wake, so no wait needs to poll the flag.
// The wake runs on the stopping thread with no lock of the registry held; the destructor waits for a
// wake that is running.
class stopWakeRegistration {
public:
    explicit stopWakeRegistration(std::function<void()> wake);
    ~stopWakeRegistration();
    stopWakeRegistration(const stopWakeRegistration&) = delete;
    stopWakeRegistration& operator=(const stopWakeRegistration&) = delete;

    struct entry;

private:
    std::shared_ptr<entry> m_entry;
};

// A fatal error of a worker thread ends the station: the stop flag is set and the thread's name kept,
// so that the process can end with a failure status a supervisor restarts. The first name stays.
void setFatalStop(const std::string& thread);
std::string fatalStopThread(); // empty while no thread ended the station
void clearFatalStop();

// waits by select() without descriptors; returns select()'s result; ignores the stop flag
int sleepFor(int seconds, int microseconds);
// waits up to n seconds, returning at once when a stop is requested
void sleepSeconds(int n);
// sleeps until a stop is requested or ms milliseconds passed (-1: no limit); true when stopping
bool waitForStop(int ms);
