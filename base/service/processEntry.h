#pragma once
// Where the process starts: the verb of the command line chooses how the service runs.

#include "base/service/argumentList.h"

// what main does: valid standard descriptors, the argument list, then dispatchCommand
int processMain(int argc, char** argv);

// "install", "uninstall", "daemon" or "run" as the first word (taken off the list); any other
// first word stays and names the configuration file
int dispatchCommand(argumentList& arguments);

int run_run(argumentList& arguments);
int run_daemon(argumentList& arguments);
int run_install(argumentList& arguments);
int run_uninstall(argumentList& arguments);

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no file or socket
// opened later takes one of them.
void makeStandardDescriptorsValid();

// supplied by the application: builds its service object and runs it
int serviceMain(const argumentList& arguments);
