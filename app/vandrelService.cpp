#include "app/vandrelService.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "admin/logbuffer/apiLogElement.h"
#include "app/mainLog.h"
#include "app/mainLoop.h"
#include "app/run.h"
#include "base/logging/consoleLogger_element.h"
#include "base/logging/fileLogger_element.h"
#include "base/logging/logger.h"
#include "base/service/processEvents.h"
#include "config/versionInfo.h"

using vandrelServiceClass = stdServiceUnix<vandrel_service, config>;

namespace {

bool isFileOutput(const Wexo_logger::logger::element& output) {
    return dynamic_cast<const Wexo_logger::fileLogger_element*>(&output) != nullptr;
}

std::unique_ptr<Wexo_logger::fileLogger_element> configuredFileOutput() {
    const uniString::utf8 path = gOptions.logFileIfEnabled();
    if (path.empty()) return nullptr;
    return std::make_unique<Wexo_logger::fileLogger_element>(serviceName(), path,
                                                             vandrelServiceClass::logRotationIntervalMs,
                                                             vandrelServiceClass::logBackups);
}

} // namespace

void parseCommandLine(const argumentList& words) {
    const argumentList rest = gOptions.loadFromArgs(words);
    if (rest.empty()) return;
    uniString::utf8 text = "Bad cmd line parameters ";
    for (const auto& word : rest) {
        text += word;
        text.push_back(' ');
    }
    throw std::runtime_error(text.toStdString());
}

void vandrelServiceClass::addConsoleElements() {
    gLogger.get()->addElement(std::make_unique<Wexo_logger::consoleLogger_element>(serviceName()));
}

void vandrelServiceClass::addFileElements(bool restart) {
    Wexo_logger::logger* current = gLogger.get();
    if (restart) {
        // nothing of the running logger is touched before its thread has stopped, and nothing
        // at all when the new file cannot be opened
        stopLoggerThread();
        std::unique_ptr<Wexo_logger::fileLogger_element> file = configuredFileOutput();
        current->removeElements(&isFileOutput);
        createApiLogElement();
        if (file) current->addElement(std::move(file));
        return;
    }
    createApiLogElement();
    if (auto file = configuredFileOutput()) current->addElement(std::move(file));
    if (gOptions.screenLogEnabled())
        current->addElement(std::make_unique<Wexo_logger::consoleLogger_element>(serviceName()));
}

void vandrelServiceClass::init() {
    onInit();
    saveWorkingDirectory();
}

namespace {
vandrelServiceClass::runFunction gRunBody = &run;
}

void vandrelServiceClass::setRunFunction(runFunction body) { gRunBody = body != nullptr ? body : &run; }

int vandrelServiceClass::main(const argumentList& arguments) {
    // the result of the last life that ran to its end; -1 while none did
    int result = -1;
    for (;;) {
        bool failed = false;
        try {
            // a stop that arrived during the previous life must not end this one
            ResetEvent(gStopEvent);
            parseCommandLine(arguments);
            loggerRestart(versionString(), false);
            result = gRunBody(*this);
        } catch (const std::exception& failure) {
            // without a logger (the first start failed) this reaches standard error
            mainLog().error(std::string("<***>\tException in main: ") + failure.what());
            failed = true;
        } catch (...) {
            mainLog().error("<***>\tUnknown exception in main()");
            failed = true;
        }
        onMainEnd();
        loggerShutdown();
        // a life that could not start (also after an in-process restart) is a failure, whatever
        // the life before it returned
        if (failed) return -1;
        if (result != restartExitCode) return result;
    }
}
