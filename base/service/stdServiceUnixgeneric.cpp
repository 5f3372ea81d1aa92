/*
 * Reports a fatal error through a short-lived console logger and records the working directory.
 */
#include "base/service/stdServiceUnixgeneric.h"

#include "base/logging/logger.h"
#include "base/service/processEvents.h"
#include "base/util/fileHelpers.h"

void stdServiceUnixgeneric::reportFatal(const uniString::utf8& text) {
    try {
        // Caught on its own, so that a failure to record the folder does not suppress the report.
        saveWorkingDirectory();
    } catch (...) {
    }
    try {
        loggerStartup();
        // without a logger this still reaches standard error
        gLogger->post(Wexo_logger::errorMessage("<***>\t" + text));
        loggerShutdown();
    } catch (...) {
    }
}

void stdServiceUnixgeneric::saveWorkingDirectory() { gWorkingDirectory = currentWorkingDirectory(); }
