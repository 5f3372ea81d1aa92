/*
 * Drives a service through init, main and stop, and builds, replaces and ends the logger held in
 * gLogger. Loggers are ended by posting a stop record behind the waiting lines and joining the
 * thread. A logger is built by emptying gLogger first, storing the new object, letting the derived
 * class add its outputs and only then starting it.
 */
#include "base/service/stdServiceBase.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "base/logging/logger.h"
#include "base/service/processEvents.h"

using Wexo_logger::errorMessage;
using Wexo_logger::infoMessage;

bool stdServiceBase::stop() {
    // The hook runs before the event is set, so it has finished when this call wakes a waiter.
    onStop();
    return SetEvent(gStopEvent);
}

int stdServiceBase::runService(const argumentList& arguments) {
    int result = -1;
    try {
        // If init throws, main is skipped and the result is -1.
        init();
        result = main(arguments);
    } catch (const std::exception& failure) {
        reportFatal(failure.what());
        result = -1;
    } catch (...) {
        reportFatal("Unknown exception");
        result = -1;
    }
    stop();
    return result;
}

void stdServiceBase::stopLoggerThread() {
    Wexo_logger::logger* current = gLogger.get();
    // A logger that was never started has no thread to join.
    if (current == nullptr || !current->isStarted()) return;
    current->post(Wexo_logger::stopMessage());
    current->join();
}

void stdServiceBase::loggerShutdown() {
    Wexo_logger::logger* current = gLogger.get();
    if (current == nullptr) return;
    current->post(infoMessage("<***>\tLogger shutdown"));
    // The stop record goes in behind the shutdown line, so that line is still handled.
    current->post(Wexo_logger::stopMessage());
    // from here on, late lines of other threads go to standard error instead of a dying queue
    const std::shared_ptr<Wexo_logger::logger> finished = gLogger.exchange(nullptr);
    // The local shared pointer keeps the detached logger alive until its thread has ended.
    if (finished->isStarted()) finished->join();
}

void stdServiceBase::loggerStartup() {
    try {
        loggerShutdown();
        gLogger.exchange(std::make_unique<Wexo_logger::logger>());
        addConsoleElements();
        gLogger.get()->start();
    } catch (...) {
    }
}

void stdServiceBase::loggerRestart(const uniString::utf8& version, bool restart) {
    // A restart without a logger falls through and builds a new one.
    if (restart && gLogger.get() != nullptr) {
        replaceFileOutputs();
        return;
    }
    try {
        loggerShutdown();
        gLogger.exchange(std::make_unique<Wexo_logger::logger>());
        addFileElements(false);
        gLogger.get()->start();
        gLogger->post(infoMessage("<***>\tLogger startup"));
        gLogger->post(infoMessage("<***>\tversion " + version));
    } catch (...) {
        if (gLogger.get() != nullptr) {
            // The thread is joined before the half-built logger is dropped; the exception then
            // goes on to the caller.
            stopLoggerThread();
            gLogger.exchange(nullptr);
        }
        throw;
    }
}

// The running logger must outlive a failed replacement: its outputs go on, and the failure is
// logged through them.
void stdServiceBase::replaceFileOutputs() {
    Wexo_logger::logger* current = gLogger.get();
    // Cleared only once addFileElements has returned, so an exception of unknown type is also
    // logged, with the default text.
    bool failed = true;
    uniString::utf8 failure = "Unknown exception";
    try {
        addFileElements(true);
        failed = false;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
    }
    try {
        if (!current->isStarted()) current->start();
    } catch (...) {
        // started already by addFileElements, or the thread cannot be made: lines wait in the queue
    }
    if (!failed)
        current->post(infoMessage("[MAIN] Logger updating log file to use"));
    else
        current->post(errorMessage("<***>\tLogger update failed: " + failure));
}
