#pragma once
// The program's run: one life of the program between start-up and shutdown.

class stdServiceBase;

// Resets the process-wide flags, logs the banner, checks the configuration, creates the global
// objects and starts the workers, runs the main loop until the stop flag is set, then takes
// everything down in order. Returns 0 after a normal stop, 45 when an admin restart ended the
// loop, -2 after a std::exception and -1 after any other exception of start-up or the loop, and
// fatalStopResult when a worker's fatal error ended the life (whatever else happened).
int run(stdServiceBase& service);

// A worker thread's fatal error stopped the station: a failure status that a supervisor restarts on
// (exit status 253).
constexpr int fatalStopResult = -3;

// Called on the main thread once start-up is complete, right before the main loop; for tests.
using startupObserver = void (*)();
void setStartupObserver(startupObserver observer);
