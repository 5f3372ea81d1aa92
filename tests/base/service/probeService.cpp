// A small program on the service framework for the process tests. Its run waits on the five
// process events and writes one line per event into the folder named first on the command line.
//   probe FOLDER           stops on a stop event
//   probe FOLDER restart   the first reload event ends the run with 45: the framework starts it
//                          again in this process once FOLDER/go exists; before that, the probe
//                          waits until a stop event arrived ("stop seen") to show it survives
//   probe FOLDER throw     the main method throws something that is not a std::exception

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/logging/consoleLogger_element.h"
#include "base/logging/fileLogger_element.h"
#include "base/logging/logger.h"
#include "base/service/processEntry.h"
#include "base/service/processEvents.h"
#include "base/service/stdServiceUnixgeneric.h"
#include "base/threads/waitForObjects.h"

namespace {

class probeService : public stdServiceUnixgeneric {
public:
    void addConsoleElements() override {
        gLogger.get()->addElement(std::make_unique<Wexo_logger::consoleLogger_element>("probe"));
    }
    void addFileElements(bool) override {
        gLogger.get()->addElement(
            std::make_unique<Wexo_logger::fileLogger_element>("probe", m_folder + "/probe.log", 86400000, 5));
    }
    void init() override {
        onInit();
        saveWorkingDirectory();
    }

    int main(const argumentList& arguments) override {
        m_folder = arguments.at(0).toStdString();
        const std::string mode = arguments.size() > 1 ? arguments[1].toStdString() : "";
        if (mode == "throw") throw 17;
        for (int life = 1;; ++life) {
            ResetEvent(gStopEvent);
            loggerRestart("probe", false);
            const int result = runOnce(life, mode == "restart" && life == 1);
            onMainEnd();
            loggerShutdown();
            if (result != 45) return result;
        }
    }

private:
    void note(const std::string& text) const {
        const int file = ::open((m_folder + "/events").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (file == -1) return;
        const std::string line = text + "\n";
        if (::write(file, line.data(), line.size()) < 0) {
        }
        ::close(file);
    }

    bool exists(const std::string& name) const { return ::access((m_folder + "/" + name).c_str(), F_OK) == 0; }

    int runOnce(int life, bool restartOnReload) {
        const std::string suffix = " " + std::to_string(life);
        // the lowest free descriptor shows that 0, 1 and 2 are taken
        const int probe = ::open("/dev/null", O_RDONLY);
        ::close(probe);
        note("ready" + suffix + " fd " + std::to_string(probe));
        Win32SyncObject* events[] = {&gStopEvent, &gNextSongEvent, &gRotateLogEvent, &gReloadPlaylistEvent,
                                     &gToggleShuffleEvent};
        for (;;) {
            switch (waitForObjects(5, events, false, 1000)) {
            case 1:
                note("stop" + suffix);
                return 0;
            case 2:
                note("nextsong" + suffix);
                break;
            case 3:
                note("rotate" + suffix);
                gLogger->post(Wexo_logger::rotateMessage());
                break;
            case 4:
                note("reload" + suffix);
                if (restartOnReload) return restartWindow();
                break;
            case 5:
                note("shuffle" + suffix);
                break;
            default:
                break;
            }
        }
    }

    int restartWindow() {
        note("restarting");
        for (int i = 0; i < 3000 && waitForObject(gStopEvent, 10) != 1; ++i) {
        }
        note("stop seen");
        for (int i = 0; i < 3000 && !exists("go"); ++i) usleep(10000);
        return 45;
    }

    std::string m_folder = ".";
};

} // namespace

int serviceMain(const argumentList& arguments) {
    probeService service;
    return service.runService(arguments);
}

int main(int argc, char** argv) { return processMain(argc, argv); }
