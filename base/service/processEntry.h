#pragma once
// Where the process starts: the verb of the command line chooses how the service runs.

#include <string>

#include "base/service/argumentList.h"

// what the program prints for --help (or -h) and --version, each on standard output with exit status 0
struct commandLineTexts {
    std::string usage;
    std::string version;
};

// what main does: valid standard descriptors, the argument list, its options, then dispatchCommand
int processMain(int argc, char** argv, const commandLineTexts& texts = {});

// An argument that begins with "-" is never a file name: --help, -h and --version are answered on
// standard output (status 0), any other is refused on standard error as "Bad cmd line parameters "
// and the argument (status -1). True when the arguments held such an option; the install verbs
// take none. Nothing else happens then: no log, no chooser.
bool answerOptions(const argumentList& arguments, const commandLineTexts& texts, int& status);

// The daemon's child runs from "/": a relative configuration path is made absolute against the working
// folder before the fork, and a path that names no readable regular file is refused in the foreground.
// Empty when the path can be used (it is rewritten in place); otherwise the reason.
std::string prepareDaemonConfiguration(argumentList& arguments);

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
