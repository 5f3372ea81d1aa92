/*
 * Takes the process from its command line to serviceMain. processMain first makes the standard
 * descriptors usable, then lets answerOptions deal with dash options, and otherwise hands the
 * words to dispatchCommand, which picks a command by its first word. Running in the foreground and
 * as a daemon end the same way: signals are blocked, the signal thread is started, serviceMain
 * runs, and the signal thread is ended. The daemon path checks its configuration file and forks
 * before that.
 */
#include "base/service/processEntry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "base/files/regularFile.h"
#include "base/service/processEvents.h"
#include "base/service/signalThread.h"
#include "base/threads/thread.h"
#include "base/util/fileHelpers.h"

namespace {

// write() rather than stdio: the program replaces printf, and nothing is left buffered at a fork
void writeText(int descriptor, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(descriptor, text.data() + done, text.size() - done);
        // A write may take only part of the text, so the loop goes on from there. An interrupted
        // call is repeated; other failures drop the rest silently.
        if (n <= 0) {
            if (n == -1 && errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// A daemon holds nothing of the terminal or pipe it was started from, so that whoever started it is
// not kept waiting for its end; its lines go to the log file.
void detachStandardDescriptors() {
    const int null = ::open("/dev/null", O_RDWR);
    if (null == -1) return;
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (null != descriptor) dup2(null, descriptor);
    // If a standard descriptor was closed, open may have returned its number, and closing it would
    // undo the redirection.
    if (null > 2) ::close(null);
}

} // namespace

// Without this, a file or socket opened later could receive number 1 or 2 and get the program's
// messages written into it. It therefore has to run before anything else opens a descriptor.
void makeStandardDescriptorsValid() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // open returns the lowest free number, and lower ones were filled in earlier rounds, so
        // this normally lands on the wanted descriptor.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened == -1) return;
        if (opened != descriptor) {
            dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

int processMain(int argc, char** argv, const commandLineTexts& texts) {
    makeStandardDescriptorsValid();
    argumentList arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    int status = 0;
    if (answerOptions(arguments, texts, status)) return status;
    return dispatchCommand(arguments);
}

bool answerOptions(const argumentList& arguments, const commandLineTexts& texts, int& status) {
    if (!arguments.empty() &&
        (arguments.front() == uniString::utf8("install") || arguments.front() == uniString::utf8("uninstall")))
        return false;
    // The first word starting with a dash decides, wherever it stands: "run a.conf -x --help"
    // reports -x and never reaches the help. True means the process should end with the given
    // status.
    for (const auto& argument : arguments) {
        const std::string word = argument.toStdString();
        if (word.empty() || word[0] != '-') continue;
        if (word == "--help" || word == "-h") {
            writeText(1, texts.usage);
            status = 0;
        } else if (word == "--version") {
            writeText(1, texts.version + "\n");
            status = 0;
        } else {
            writeText(2, "Bad cmd line parameters " + word + "\n");
            status = -1;
        }
        return true;
    }
    return false;
}

// Returns an empty text on success, otherwise the reason for refusing. The path is made absolute
// because the daemon later changes its directory to "/", where a relative path would no longer
// lead to the file.
std::string prepareDaemonConfiguration(argumentList& arguments) {
    if (arguments.empty()) return "no configuration file given (the daemon cannot ask for one)";
    std::string path = arguments.front().toStdString();
    if (path.empty()) return "no configuration file given (the daemon cannot ask for one)";
    if (path[0] != '/') {
        try {
            path = currentWorkingDirectory() + path;
        } catch (const std::exception& failure) {
            return failure.what();
        }
    }
    std::string why;
    // Opened only as a test, while the caller's terminal can still show the reason.
    const int descriptor = openRegularFileForReading(path, why);
    if (descriptor < 0) return why;
    ::close(descriptor);
    arguments.front() = uniString::utf8(path);
    return {};
}

int dispatchCommand(argumentList& arguments) {
    if (arguments.empty()) return run_run(arguments);
    const uniString::utf8 verb = arguments.front();
    const auto takeVerb = [&arguments] { arguments.erase(arguments.begin()); };
    if (verb == uniString::utf8("install")) {
        takeVerb();
        return run_install(arguments);
    }
    if (verb == uniString::utf8("uninstall")) {
        takeVerb();
        return run_uninstall(arguments);
    }
    if (verb == uniString::utf8("daemon")) {
        takeVerb();
        return run_daemon(arguments);
    }
    if (verb == uniString::utf8("run")) {
        takeVerb();
        return run_run(arguments);
    }
    // A first word that is no verb stays in the list, so "a.conf" and "run a.conf" give run_run
    // the same arguments.
    return run_run(arguments);
}

int run_install(argumentList&) {
    writeText(2, "install not supported on this platform\n");
    return -1;
}

int run_uninstall(argumentList&) {
    writeText(2, "uninstall not supported on this platform\n");
    return -1;
}

int run_run(argumentList& arguments) {
    // New threads inherit the signal mask, so blocking comes before the first thread is started.
    if (blockSignals() != 0) {
        writeText(2, "pthread_sigmask failed in run_run()\n");
        std::exit(-1);
    }
    nameThisThread("main");
    startSignalThread();
    const int result = serviceMain(arguments);
    endSignalThread();
    return result;
}

int run_daemon(argumentList& arguments) {
    const std::string refused = prepareDaemonConfiguration(arguments);
    if (!refused.empty()) {
        writeText(2, "vandrel daemon: " + refused + "\n");
        return -1;
    }
    gDaemonMode = true;
    ResetEvent(gStopEvent);
    // Only the calling thread exists in the child after a fork, so the signal thread is started
    // below, in the child.
    const pid_t child = fork();
    if (child == -1) return -1;
    if (child != 0) {
        writeText(1, "vandrel going daemon with PID [" + std::to_string(child) + "]\n");
        std::exit(0);
    }
    // A new session has no controlling terminal, so closing the starting terminal does not hang up
    // the daemon.
    setsid();
    detachStandardDescriptors();
    if (chdir("/") != 0) {
        // "/" always exists; nothing sensible is left to do otherwise
    }
    // files the daemon creates are not writable by others
    umask(022);
    blockSignals();
    nameThisThread("main");
    startSignalThread();
    const int result = serviceMain(arguments);
    endSignalThread();
    return result;
}
