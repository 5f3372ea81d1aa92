/*
 * Hands the arguments and command line to processMain, whose result becomes the exit status.
 */
#include "app/commandLine.h"
#include "base/service/processEntry.h"

int main(int argc, char** argv) { return processMain(argc, argv, vandrelCommandLine()); }
