/*
 * Keeps the log settings in one file-wide struct that starts with the defaults. loadFromArgs
 * overwrites what the named file sets, the getters read the result, and resetAll restores the
 * defaults so that a later run in the same process does not inherit old values.
 */
#include "app/configSeam.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/util/textHelpers.h"

namespace configSeam {

namespace {

struct logOptions {
    bool log = true;
    bool screenlog = true;
    std::string logfile = "/tmp/vandrel.log";
};

logOptions loaded; // main thread only

// a flag is true when its text starts with a non-zero integer
bool flagValue(const std::string& text) { return std::atol(text.c_str()) != 0; }

// Lines without "=" and unknown keys are skipped, and a repeated key takes its last value. A file
// that cannot be opened yields no lines, so the settings stay as they were.
void readFile(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first "=", so a value may contain more: "LogFile = /tmp/a=b.log"
        // sets logfile to "/tmp/a=b.log".
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = toLowerCopy(stripWhitespace(line.substr(0, equals)));
        const std::string value = stripWhitespace(line.substr(equals + 1));
        if (key == "log")
            loaded.log = flagValue(value);
        else if (key == "screenlog")
            loaded.screenlog = flagValue(value);
        else if (key == "logfile")
            loaded.logfile = value;
    }
}

} // namespace

argumentList loadFromArgs(const argumentList& names) {
    // Without this check, front() and begin() + 1 would be undefined on an empty list.
    if (names.empty()) return {};
    readFile(names.front().toStdString());
    return argumentList(names.begin() + 1, names.end());
}

uniString::utf8 logFileIfEnabled() { return loaded.log ? uniString::utf8(loaded.logfile) : uniString::utf8(); }

// log=0 also turns the screen log off, whatever screenlog says.
bool screenLogEnabled() { return loaded.log && loaded.screenlog; }

std::vector<uniString::utf8> loadMessageList() { return {}; }

void resetAll() { loaded = logOptions(); }

uniString::utf8 versionString() { return "2.0.0.48"; }

uniString::utf8 serviceName() { return "vandrel"; }

} // namespace configSeam
