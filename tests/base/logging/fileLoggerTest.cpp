/*
 * Checks the logger's file output against real files in a temporary folder: backup naming,
 * rotation at construction, by call and by clock, file modes, and failures to open or write. The
 * tests build their own output, log records made by line() with one fixed timestamp, and compare
 * whole files with lineText(). The clock tests hand manualClock's function to the constructor and
 * move the time between calls, so no test has to wait.
 */
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/logging/fileLogger_element.h"
#include "base/logging/message.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

using Wexo_logger::fileLogger_element;

using testSupport::readFile;
using testSupport::tempFolder;
using testSupport::writeFile;

namespace {

// One day in milliseconds, 24 * 60 * 60 * 1000; it still fits a 32-bit int, as does day + 1.
constexpr int day = 86400000;

Wexo_logger::message line(const std::string& text) {
    Wexo_logger::message m('I', "2024-05-01 13:45:07");
    m.setField("msg", text);
    return m;
}

// The expected bytes are spelled out instead of being built with formatLine, so a change of the
// line format fails here too.
std::string lineText(const std::string& text) { return "2024-05-01 13:45:07\tI\tmsg:" + text + "\n"; }

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// The mask drops the file type bits, so the result compares directly with an octal mode. If stat
// fails, the zeroed struct gives 0, which matches no mode expected here.
mode_t modeOf(const std::string& path) {
    struct stat s {};
    stat(path.c_str(), &s);
    return s.st_mode & 07777;
}

// a clock the test moves by hand
struct manualClock {
    // The time sits behind a shared pointer so that the test and the function given to the output
    // see the same value; a copied number would stay at the moment of the copy.
    std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(1700000000000LL);
    fileLogger_element::millisecondClock function() const {
        auto shared = now;
        return [shared] { return *shared; };
    }
};

} // namespace

TEST(FileOutput, BackupNamesComeFromTheLastPathComponent) {
    // The number goes before the last dot of the last component: vandrel.tar.log with 2 gives
    // vandrel.tar_2.log, and the dot in the folder log.d is ignored. A name without an extension
    // still ends in a dot, as in vandrel_12.
    const struct {
        const char* path;
        int n;
        const char* expected;
    } cases[] = {
        {"/tmp/vandrel.log", 1, "/tmp/vandrel_1.log"},
        {"/tmp/vandrel.log", 5, "/tmp/vandrel_5.log"},
        {"/tmp/vandrel.tar.log", 2, "/tmp/vandrel.tar_2.log"},
        {"/var/log.d/vandrel", 1, "/var/log.d/vandrel_1."},
        {"/var/log.d/vandrel.log", 3, "/var/log.d/vandrel_3.log"},
        {"vandrel", 12, "vandrel_12."},
        {"logs/v.", 1, "logs/v_1."},
        {"./v.log", 1, "./v_1.log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileLogger_element::backupName(c.path, c.n).toStdString(), c.expected) << c.path << " " << c.n;
}

TEST(FileOutput, StartsAFreshFileAndRotatesIntoFiveBackups) {
    tempFolder folder;
    const std::string path = folder.file("vandrel.log");
    // The old log needs content, because an empty one is not turned into a backup.
    writeFile(path, "earlier run\n");
    writeFile(folder.file("vandrel_5.log"), "oldest\n");

    fileLogger_element file("vandrel", path, day, 5);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(readFile(folder.file("vandrel_1.log")), "earlier run\n");

    // Each pass writes one line and moves it to backup 1, pushing the older ones up by one. Six
    // passes overfill five backups: generation 6 ends in backup 1, generation 2 in backup 5, and
    // generation 1 is dropped.
    for (int generation = 1; generation <= 6; ++generation) {
        file.log(line("generation " + std::to_string(generation)));
        file.rotate();
    }
    file.log(line("current"));

    EXPECT_EQ(readFile(path), lineText("current"));
    // backup n holds the generation written n rotations ago; the earlier run fell off the end
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(readFile(folder.file("vandrel_" + std::to_string(n) + ".log")),
                  lineText("generation " + std::to_string(7 - n)))
            << "backup " << n;
    EXPECT_FALSE(exists(folder.file("vandrel_6.log")));
}

// each start of a station whose log stayed empty must not push a real backup off the end
TEST(FileOutput, AnEmptyLogIsKeptAtTheStartInsteadOfBecomingABackup) {
    tempFolder folder;
    const std::string path = folder.file("vandrel.log");
    writeFile(folder.file("vandrel_1.log"), "the last real run\n");
    // If an empty log did become a backup, three starts would push the real run from vandrel_1.log
    // to vandrel_4.log.
    for (int start = 0; start < 3; ++start) {
        writeFile(path, "");
        fileLogger_element file("vandrel", path, day, 5);
    }
    EXPECT_EQ(readFile(folder.file("vandrel_1.log")), "the last real run\n");
    EXPECT_FALSE(exists(folder.file("vandrel_2.log")));
    EXPECT_TRUE(exists(path));
}

TEST(FileOutput, NoBackupsMeansReopeningTheSameFile) {
    tempFolder folder;
    const std::string path = folder.file("v.log");
    fileLogger_element file("vandrel", path, day, 0);
    file.log(line("a"));
    // With a backup count of 0 there is no name to move the log to, so rotate must keep the
    // content and go on appending.
    file.rotate();
    file.log(line("b"));
    EXPECT_EQ(readFile(path), lineText("a") + lineText("b"));
    EXPECT_FALSE(exists(folder.file("v_1.log")));
}

TEST(FileOutput, RotatesAtTheFirstRecordPastTheIntervalOrWhenTheClockWentBack) {
    // advance is the number of milliseconds between the two log calls. The limit itself does not
    // rotate: 86400000 keeps the file, 86400001 starts a new one, and a step back of 1 is enough
    // to rotate.
    const struct {
        const char* name;
        std::int64_t advance;
        bool rotates;
    } cases[] = {
        {"same moment", 0, false},
        {"exactly the interval", day, false},
        {"one past the interval", day + 1, true},
        {"clock set back", -1, true},
    };
    for (const auto& c : cases) {
        tempFolder folder;
        const std::string path = folder.file("v.log");
        manualClock clock;
        fileLogger_element file("vandrel", path, day, 5, clock.function());
        file.log(line("first"));
        *clock.now += c.advance;
        // The time is checked before the record is written, so the late record opens the new file
        // and the backup holds only the first one.
        file.log(line("second"));
        if (c.rotates) {
            EXPECT_EQ(readFile(path), lineText("second")) << c.name;
            EXPECT_EQ(readFile(folder.file("v_1.log")), lineText("first")) << c.name;
        } else {
            EXPECT_EQ(readFile(path), lineText("first") + lineText("second")) << c.name;
        }
    }
}

TEST(FileOutput, ARotationRestartsTheInterval) {
    tempFolder folder;
    const std::string path = folder.file("v.log");
    manualClock clock;
    fileLogger_element file("vandrel", path, day, 5, clock.function());
    *clock.now += day - 10;
    // With T as the construction time, this rotation is at T + day - 10 and the last write at T +
    // day + 10. Counted from T the interval is over, but counted from the rotation only 20 ms have
    // passed.
    file.rotate();
    file.log(line("before"));
    *clock.now += 20; // past a day since construction, not since the rotation
    file.log(line("kept"));
    EXPECT_EQ(readFile(path), lineText("before") + lineText("kept"));
}

TEST(FileOutput, ACreatedLogIsMode0660AndTheMaskIsLeftAlone) {
    tempFolder folder;
    // This mask would cut a requested 0660 down to 0600, so finding 0660 below shows that the mode
    // does not depend on the mask. The mask belongs to the whole process and is put back at the
    // end.
    const mode_t previous = umask(077);
    {
        fileLogger_element file("vandrel", folder.file("v.log"), day, 5);
        // The mask can only be read by setting it; setting the same value returns the current one
        // and changes nothing.
        EXPECT_EQ(umask(077), 077u) << "the file-creation mask was changed";
        EXPECT_EQ(modeOf(folder.file("v.log")), 0660u);
    }
    // an operator's existing log keeps its mode
    writeFile(folder.file("kept.log"), "");
    // Set explicitly, since the mask in force would not let the file be created with the group
    // read bit.
    chmod(folder.file("kept.log").c_str(), 0640);
    {
        fileLogger_element file("vandrel", folder.file("kept.log"), day, 0);
        file.log(line("x"));
    }
    umask(previous);
    EXPECT_EQ(modeOf(folder.file("kept.log")), 0640u);
}

TEST(FileOutput, AFileThatCannotBeOpenedIsNamedInTheFailure) {
    tempFolder folder;
    const std::string path = folder.file("missing/v.log");
    try {
        fileLogger_element file("vandrel", path, day, 5);
        ADD_FAILURE() << "opened a file in a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "logger could not open file " + path);
    }
}

TEST(FileOutput, AFailedReopenIsTriedAgainAtTheNextRotation) {
    tempFolder folder;
    const std::string logs = folder.file("logs");
    std::filesystem::create_directory(logs);
    const std::string path = logs + "/v.log";
    fileLogger_element file("vandrel", path, day, 1);

    // An open file survives the removal of its folder on POSIX systems; it is the reopening inside
    // rotate that fails. That rotate does not throw, so isOpen is what shows the loss.
    std::filesystem::remove_all(logs);
    file.rotate();
    EXPECT_FALSE(file.isOpen());
    try {
        file.log(line("lost"));
        ADD_FAILURE() << "a closed log accepted a line";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "virtual void Wexo_logger::fileLogger_element::log(const Wexo_logger::message&) Error writing to log "
                  "file " +
                      path);
    }

    std::filesystem::create_directory(logs);
    // Rotating is what tries the open again. The record refused in between is not kept for later,
    // so the file holds only the next line.
    file.rotate();
    ASSERT_TRUE(file.isOpen());
    file.log(line("back"));
    EXPECT_EQ(readFile(path), lineText("back"));
}
