#include "app/vandrelService.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "admin/logbuffer/apiLogElement.h"
#include "app/run.h"
#include "base/logging/consoleLogger_element.h"
#include "base/logging/fileLogger_element.h"
#include "base/logging/logger.h"
#include "base/service/processEvents.h"

using vandrelServiceClass = stdServiceUnix<vandrel_service, config>;

namespace {

bool isFileOutput(const Wexo_logger::logger::element& output) {
    return dynamic_cast<const Wexo_logger::fileLogger_element*>(&output) != nullptr;
}

std::unique_ptr<Wexo_logger::fileLogger_element> configuredFileOutput() {
    const uniString::utf8 path = configSeam::logFileIfEnabled();
    if (path.empty()) return nullptr;
    return std::make_unique<Wexo_logger::fileLogger_element>(configSeam::serviceName(), path,
                                                             vandrelServiceClass::logRotationIntervalMs,
                                                             vandrelServiceClass::logBackups);
}

} // namespace

void parseCommandLine(const argumentList& words) {
    const argumentList rest = configSeam::loadFromArgs(words);
    if (rest.empty()) return;
    uniString::utf8 text = "Bad cmd line parameters ";
    for (const auto& word : rest) {
        text += word;
        text.push_back(' ');
    }
    throw std::runtime_error(text.toStdString());
}

void vandrelServiceClass::addConsoleElements() {
    gLogger.get()->addElement(std::make_unique<Wexo_logger::consoleLogger_element>(configSeam::serviceName()));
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
    if (configSeam::screenLogEnabled())
        current->addElement(std::make_unique<Wexo_logger::consoleLogger_element>(configSeam::serviceName()));
}

void vandrelServiceClass::init() {
    onInit();
    saveWorkingDirectory();
}

int vandrelServiceClass::main(const argumentList& arguments) {
    int result = -1;
    for (;;) {
        try {
            // a stop that arrived during the previous life must not end this one
            ResetEvent(gStopEvent);
            parseCommandLine(arguments);
            loggerRestart(configSeam::versionString(), false);
            gLogger->post(Wexo_logger::debugMessage("<***>\t"));
            result = run(*this);
        } catch (const std::exception& failure) {
            // without a logger (the first start failed) this reaches standard error
            gLogger->post(Wexo_logger::errorMessage(uniString::utf8("<***>\tException in main: ") + failure.what()));
            result = -1;
        } catch (...) {
            gLogger->post(Wexo_logger::errorMessage("<***>\tUnknown exception in main()"));
            result = -1;
        }
        onMainEnd();
        loggerShutdown();
        if (result != restartExitCode) return result;
    }
}
