#pragma once
// The program's run: one life of the program between start-up and shutdown.

class stdServiceBase;

// Waits on the process events, the admin server's event and the main event queue, and acts on
// them; returns 0 when stopped, 45 to be started again in the same process.
int run(stdServiceBase& service);
