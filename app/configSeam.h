#pragma once
// The one place where the service reaches the configuration. Until the configuration object is
// wired in, it holds the option defaults (log on, logfile "/tmp/vandrel.log", screenlog on) and
// reads only the log, screenlog and logfile lines of the file named first on the command line.
// To wire the real configuration: forward each function to config:: / gOptions.

#include <vector>

#include "base/service/argumentList.h"
#include "base/text/unicode/uniString.h"

class config; // the program's configuration class names the service class's template argument

namespace configSeam {

// loads the first name (when there is one) and returns the names it did not use
argumentList loadFromArgs(const argumentList& names);
// the logfile path when logging is on, else empty
uniString::utf8 logFileIfEnabled();
// screenlog and log both on
bool screenLogEnabled();
// problems found while loading, for the warning lines once the logger runs
std::vector<uniString::utf8> loadMessageList();
// back to the defaults at the end of every run
void resetAll();
uniString::utf8 versionString();
uniString::utf8 serviceName();

} // namespace configSeam
