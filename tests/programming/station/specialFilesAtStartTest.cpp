// The station's own process with a FIFO or a device where a setting names its playlist or its
// calendar: start-up goes on, one log line names the file, and SIGTERM ends the process.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/base/service/childProcess.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"

using testSupport::readFile;
using testSupport::tempFolder;
using testSupport::waitUntil;

namespace {

int linesHolding(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

struct startCase {
    const char* name;
    const char* setting;  // the option that names the special file
    const char* fileName; // its name in the test's folder
    bool fifo;            // else a link to /dev/zero
    const char* line;     // the start of the log line naming it
};

TEST(StationStart, APlaylistOrCalendarThatIsNoRegularFileDoesNotHang)
{
    const char* binary = std::getenv("VANDREL_BIN");
    ASSERT_NE(binary, nullptr);
    const startCase cases[] = {
        {"FIFO as playlist", "playlistfile", "main.lst", true, "[PLAYLISTMGR] Could not activate playlist `main'"},
        {"device as playlist", "playlistfile", "main.lst", false, "[PLAYLISTMGR] Could not activate playlist `main'"},
        {"FIFO as calendar", "calendarfile", "calendar.xml", true, "[CALENDARMGR] Could not load calendar file ("},
        {"device as calendar", "calendarfile", "calendar.xml", false, "[CALENDARMGR] Could not load calendar file ("},
    };
    for (const startCase& c : cases) {
        SCOPED_TRACE(c.name);
        tempFolder folder;
        const std::string special = folder.file(c.fileName);
        if (c.fifo)
            ASSERT_EQ(mkfifo(special.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink("/dev/zero", special);
        // a real list and calendar beside the special file; the endpoint's server is never there
        const std::string list = folder.write("other.lst", "");
        const std::string calendar = folder.write("other.xml", "<eventlist></eventlist>\n");
        const std::string log = folder.file("vandrel.log");
        const std::string setting(c.setting);
        const std::string config = folder.write(
            "station.conf", "log=1\nscreenlog=0\nlogfile=" + log + "\ncalendarrewrite=0\n" + "playlistfile=" +
                                (setting == "playlistfile" ? special : list) + "\ncalendarfile=" +
                                (setting == "calendarfile" ? special : calendar) +
                                "\nserverip_1=127.0.0.1\nserverport_1=1\n");

        childProcess process({binary, config}, folder.file("out"), folder.file("err"));
        ASSERT_TRUE(waitUntil([&] {
            return readFile(log).find("[MAIN] Streaming thread starting") != std::string::npos;
        })) << readFile(log);
        const std::string text = readFile(log);
        EXPECT_EQ(linesHolding(text, c.line), 1) << text;
        EXPECT_NE(text.find(special), std::string::npos);

        process.signal(SIGTERM);
        EXPECT_EQ(process.waitForExit(std::chrono::seconds(20)), 0) << readFile(log);
    }
}

} // namespace
