#pragma once
// The root of the service classes: the fixed life cycle of a service (init, main method, stop)
// and the life of the logger, whose outputs the program's class adds.

#include "base/service/argumentList.h"
#include "base/text/unicode/uniString.h"

class stdServiceBase {
public:
    stdServiceBase() = default;
    virtual ~stdServiceBase() = default;
    stdServiceBase(const stdServiceBase&) = delete;
    stdServiceBase& operator=(const stdServiceBase&) = delete;

    // appends the console output(s) to gLogger's logger
    virtual void addConsoleElements() = 0;
    // appends the configured outputs; with restart set, replaces the file output of the running logger
    virtual void addFileElements(bool restart) = 0;
    virtual void init() = 0;
    // the service's main method; its result is the process exit status
    virtual int main(const argumentList& arguments) = 0;
    // onStop, then gStopEvent is set; false when setting it failed
    virtual bool stop();
    virtual void onMainEnd() {}
    virtual void onInit() = 0;
    virtual void onStop() = 0;
    // writes "<***>\tLogger shutdown", stops the logger thread once everything before is written,
    // and destroys the logger; nothing happens while there is none
    virtual void loggerShutdown();
    // restart false: a new logger with the outputs of addFileElements(false); its failures are
    // thrown on after the new logger was destroyed. restart true: the running logger keeps going
    // and gets its file output replaced; a failure leaves the old outputs running and is logged.
    virtual void loggerRestart(const uniString::utf8& version, bool restart);
    // a fresh logger with the console outputs only; every failure is swallowed
    virtual void loggerStartup();
    virtual void reportFatal(const uniString::utf8& text) = 0;
    virtual void saveWorkingDirectory() = 0;

    // init, then main; a failure of either is reported through reportFatal and gives -1;
    // stop runs in every case
    int runService(const argumentList& arguments);

protected:
    // posts the stop record to gLogger's logger and joins its thread when it runs
    static void stopLoggerThread();

private:
    void replaceFileOutputs();
};
