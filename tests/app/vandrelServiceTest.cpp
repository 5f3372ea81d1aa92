/*
 * Runs the service's logger set-up inside the test process and checks that it follows the
 * configuration named on the command line. Each test writes a small configuration into its own
 * folder and has parseCommandLine load it; the service then builds or changes the outputs of
 * gLogger to match. Results are read from the kinds of elements the logger holds and from the text
 * of the log files. gOptions and gLogger are shared by the whole process, so the options are reset
 * at the end of every test or case.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "app/vandrelService.h"
#include "base/logging/consoleLogger_element.h"
#include "base/logging/fileLogger_element.h"
#include "base/logging/logger.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

using testSupport::readFile;
using testSupport::tempFolder;
using testSupport::writeFile;

namespace {

using programService = stdServiceUnix<vandrel_service, config>;

std::string configFile(tempFolder& folder, const std::string& name, const std::string& logfile, int screenlog) {
    const std::string path = folder.file(name);
    writeFile(path, "log=1\nscreenlog=" + std::to_string(screenlog) + "\nlogfile=" + logfile + "\n");
    return path;
}

// Needs a logger in gLogger, since the result of get() is used unchecked.
std::size_t countOf(bool (*test)(const Wexo_logger::logger::element&)) { return gLogger.get()->countElements(test); }

bool isFile(const Wexo_logger::logger::element& e) {
    return dynamic_cast<const Wexo_logger::fileLogger_element*>(&e) != nullptr;
}
bool isConsole(const Wexo_logger::logger::element& e) {
    return dynamic_cast<const Wexo_logger::consoleLogger_element*>(&e) != nullptr;
}

} // namespace

TEST(ProgramService, ExtraCommandLineWordsAreRefusedByName) {
    tempFolder folder;
    const std::string conf = configFile(folder, "a.conf", folder.file("a.log"), 0);
    EXPECT_NO_THROW(parseCommandLine({conf}));
    EXPECT_NO_THROW(parseCommandLine({}));
    // The first word is the configuration; the message lists the words after it, each followed by
    // a space, hence the blank at the end of "b.conf c ".
    try {
        parseCommandLine({conf, "b.conf", "c"});
        ADD_FAILURE() << "extra words accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Bad cmd line parameters b.conf c ");
    }
    gOptions.resetAll();
}

TEST(ProgramService, OutputsFollowTheLogOptions) {
    tempFolder folder;
    // log=0 turns off both outputs: the last case sets screenlog=1 and still gets no console.
    const struct {
        const char* lines;
        std::size_t files;
        std::size_t consoles;
    } cases[] = {
        {"log=1\nscreenlog=1\n", 1, 1},
        {"log=1\nscreenlog=0\n", 1, 0},
        {"log=0\nscreenlog=1\n", 0, 0},
    };
    for (const auto& c : cases) {
        const std::string conf = folder.file("o.conf");
        writeFile(conf, std::string(c.lines) + "logfile=" + folder.file("o.log") + "\n");
        parseCommandLine({conf});
        programService service;
        // A new, empty logger for each case, put in place before the elements are added, so the
        // counts cover this case alone.
        gLogger.exchange(std::make_unique<Wexo_logger::logger>());
        service.addFileElements(false);
        EXPECT_EQ(countOf(&isFile), c.files) << c.lines;
        EXPECT_EQ(countOf(&isConsole), c.consoles) << c.lines;
        gLogger.exchange(nullptr);
        gOptions.resetAll();
    }
}

// A restart replaces the file output of the running logger and leaves the others as they are;
// when the new file cannot be opened, the old outputs keep logging.
TEST(ProgramService, ARestartReplacesTheFileOutputOrKeepsTheOldOnesWhenItFails) {
    tempFolder folder;
    programService service;
    parseCommandLine({configFile(folder, "a.conf", folder.file("a.log"), 1)});
    // The first start passes false; the later calls pass true, as a logger is already running.
    service.loggerRestart("2.0.0.48", false);
    ASSERT_EQ(countOf(&isFile), 1u);

    parseCommandLine({configFile(folder, "b.conf", folder.file("b.log"), 1)});
    service.loggerRestart("2.0.0.48", true);
    gLogger->post(Wexo_logger::infoMessage("[MAIN] into b"));

    // Nothing creates the folder "missing", so opening c.log fails.
    const std::string missing = folder.file("missing/c.log");
    parseCommandLine({configFile(folder, "c.conf", missing, 1)});
    service.loggerRestart("2.0.0.48", true);
    gLogger->post(Wexo_logger::infoMessage("[MAIN] still b"));

    EXPECT_TRUE(gLogger.get()->isStarted());
    // One of each shows that the restarts neither doubled the console nor kept a.log beside b.log.
    EXPECT_EQ(countOf(&isConsole), 1u);
    EXPECT_EQ(countOf(&isFile), 1u);
    // Shut down before the files are read, as b.log is expected to hold the shutdown line too.
    service.loggerShutdown();
    gOptions.resetAll();

    const std::string a = readFile(folder.file("a.log"));
    const std::string b = readFile(folder.file("b.log"));
    EXPECT_EQ(a.find("[MAIN] into b"), std::string::npos) << a;
    EXPECT_NE(b.find("\tI\tmsg:[MAIN] Logger updating log file to use\n"), std::string::npos) << b;
    EXPECT_NE(b.find("\tI\tmsg:[MAIN] into b\n"), std::string::npos) << b;
    // The failure is reported in b.log, the output still in use.
    EXPECT_NE(b.find("\tE\tmsg:<***>\tLogger update failed: logger could not open file " + missing + "\n"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("\tI\tmsg:[MAIN] still b\n"), std::string::npos) << b;
    EXPECT_NE(b.find("\tI\tmsg:<***>\tLogger shutdown\n"), std::string::npos) << b;
}
