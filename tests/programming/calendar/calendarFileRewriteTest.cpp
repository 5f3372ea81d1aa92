// The calendar file after a load, a run and the rewrite at shutdown: what the operator wrote stays,
// unless the operator removed it or the event has run its course.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "programming/calendar/calendarLog.h"
#include "programming/calendar/calendarMgr.h"
#include "tests/programming/calendar/entries/calendarTestSupport.h"
#include "tests/support/channelCapture.h"

namespace {

using namespace calendarTest;
using testSupport::writeFile;

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n";
const std::string kTail = "</eventlist>\n";

// The exact text the calendar writes for a DJ event of its own, down to the two blanks before
// starttime. It serves as input and as the expected form of an event added with addDJEvent.
const std::string kAnna = "<event type=\"dj\">\n<dj archive=\"1\">anna</dj>\n<calendar  starttime=\"09:00:00\" />\n"
                          "</event>\n";
const std::string kMorning = "<event type=\"playlist\">\n<playlist loopatend=\"0\" shuffle=\"inherit\" priority=\"1\" "
                             ">morning</playlist>\n<calendar  starttime=\"06:00:00\" repeat=\"127\" />\n</event>\n";

// One row: in is framed and loaded, run acts on the loaded calendar, and the saved file must match
// out byte for byte. warnings is the complete list, so an empty one allows no warning at all.
struct rewriteCase {
    const char* name;
    std::string in;           // the events part of the file
    std::function<void(calendarMgr&, fakeEnvironment&)> run; // between the load and the save
    std::string out;          // the events part after the rewrite
    std::vector<std::string> warnings;
};

void timeSlice(calendarMgr& calendar, fakeEnvironment&) { calendar.timeSlice(); }

TEST(calendarFileRewrite, keepsWhatTheOperatorWrote)
{
    // Fixes the local zone to UTC, so that a starttime of 10:00:00 and the clock set below at
    // 10:00:00Z are the same moment.
    timeZone zone(kUtc);
    // Where out repeats in, the save must not change a byte. In the first row &#9; is a tab, byte
    // 9, which the warning shows as \x09; its entry number 1 counts from zero, since anna is entry
    // 0. In the row with comments, the two blanks before the note instruction are not kept.
    const std::vector<rewriteCase> table = {
        {"a name with a control character is skipped, the rest loads",
         kAnna + "<event type=\"dj\">\n<dj>tab&#9;name</dj>\n<calendar />\n</event>\n" + kMorning, nullptr,
         kAnna + "<event type=\"dj\">\n<dj>tab&#9;name</dj>\n<calendar />\n</event>\n" + kMorning,
         {"[CALENDARMGR] Bad entry (tab\\x09name). DJ name must be UTF-8 text without control characters. "
          "Entry number 1 is skipped"}},
        {"types the reader does not know stay in their places",
         "<event type=\"Playlist\"><playlist>caps</playlist><calendar/></event>\n" + kAnna +
             "<event type=\"concert\"><concert hall=\"b\">x</concert><calendar starttime=\"20:00:00\"/></event>\n",
         timeSlice,
         "<event type=\"Playlist\"><playlist>caps</playlist><calendar/></event>\n" + kAnna +
             "<event type=\"concert\"><concert hall=\"b\">x</concert><calendar starttime=\"20:00:00\"/></event>\n",
         {}},
        {"an event is written back as it was read: unknown attributes, other spellings, its layout",
         "<event type=\"dj\" note=\"friday only\">\n  <dj archive=\"inherit\" priority=\"4\">anna</dj>\n"
         "  <calendar starttime=\"9:0:0\" startdate=\"2027/1/2\" colour=\"red\"/>\n</event>\n",
         timeSlice,
         "<event type=\"dj\" note=\"friday only\">\n  <dj archive=\"inherit\" priority=\"4\">anna</dj>\n"
         "  <calendar starttime=\"9:0:0\" startdate=\"2027/1/2\" colour=\"red\"/>\n</event>\n",
         {}},
        {"a DJ without an account and an unregistered playlist are dropped at their due check, not from the file",
         "<event type=\"dj\"><dj>nobody</dj><calendar/></event>\n" + kAnna +
             "<event type=\"playlist\"><playlist>unknown</playlist><calendar repeat=\"127\"/></event>\n",
         [](calendarMgr& calendar, fakeEnvironment& environment) {
             // Makes the playlist unusable as well, so one time slice drops both events from the
             // running list. The saved file must still have them.
             environment.playlistAccepted = false;
             calendar.timeSlice();
             EXPECT_EQ(calendar.listEvents().toStdString().find("nobody"), std::string::npos);
             EXPECT_EQ(calendar.listEvents().toStdString().find("unknown"), std::string::npos);
         },
         "<event type=\"dj\"><dj>nobody</dj><calendar/></event>\n" + kAnna +
             "<event type=\"playlist\"><playlist>unknown</playlist><calendar repeat=\"127\"/></event>\n",
         {}},
        {"the operator's remove takes an event out; a one-off event that has run goes too",
         kAnna + "<event type=\"Playlist\"><playlist>caps</playlist><calendar/></event>\n" + kMorning +
             "<event type=\"relay\"><relay url=\"http://r.example/\"/>"
             "<calendar starttime=\"10:00:00\" duration=\"00:00:01\"/></event>\n",
         [](calendarMgr& calendar, fakeEnvironment& environment) {
             // Numbers count from 1 over the events the station took, not over the file's entries:
             // anna is 1, the unknown type Playlist has none, and morning is 2. The relay starts
             // in the first slice at 10:00:00; five seconds later its one-second duration is over,
             // and the second slice ends it.
             calendar.removeEvent(2);
             calendar.timeSlice();
             environment.clock += 5;
             calendar.timeSlice();
         },
         kAnna + "<event type=\"Playlist\"><playlist>caps</playlist><calendar/></event>\n", {}},
        {"blanks around a name are kept",
         "<event type=\"dj\"><dj> dj </dj><calendar/></event>\n",
         [](calendarMgr& calendar, fakeEnvironment& environment) {
             // Only the name with its blanks is known, so a trimmed one would not be enabled. Of
             // the two blanks on each side in the expected call, one separates the words and one
             // belongs to the name.
             environment.knownDJs = {" dj "};
             calendar.timeSlice();
             EXPECT_EQ(environment.calls, std::vector<std::string>{"enableDJ  dj  archive"});
         },
         "<event type=\"dj\"><dj> dj </dj><calendar/></event>\n", {}},
        {"events added after the load follow the file's; one the station cannot use stays too",
         "<event type=\"concert\"/>\n" + kMorning,
         [](calendarMgr& calendar, fakeEnvironment&) {
             // ghost is missing from knownDJs, so the time slice cannot use it, yet the save
             // writes it. Its empty start time comes out as 00:00:00.
             calendar.addDJEvent("", "", "", "", "", "", "1", "ghost");
             calendar.addDJEvent("", "", "09:00:00", "", "", "", "1", "anna");
             calendar.timeSlice();
         },
         "<event type=\"concert\"/>\n" + kMorning +
             "<event type=\"dj\">\n<dj archive=\"1\">ghost</dj>\n<calendar  starttime=\"00:00:00\" />\n</event>\n" +
             kAnna,
         {}},
        {"comments and processing instructions between events stay in their places",
         "<!-- the morning -->\n" + kMorning + "  <?note weekdays only?>\n<!-- a\n two-line comment -->\n" + kAnna +
             "<!-- the end -->\n",
         [](calendarMgr& calendar, fakeEnvironment&) { calendar.removeEvent(1); },
         "<!-- the morning -->\n<?note weekdays only?>\n<!-- a\n two-line comment -->\n" + kAnna +
             "<!-- the end -->\n",
         {}},
        {"an event whose bytes cannot stand alone (an entity of the file's own) is written in its own form",
         "<event type=\"dj\"><dj archive=\"1\">&who;</dj><calendar starttime=\"09:00:00\"/></event>\n", nullptr,
         kAnna, {}},
    };
    for (const rewriteCase& c : table) {
        SCOPED_TRACE(c.name);
        tempFolder folder;
        // The entity row needs a document type that declares who as anna. The rewritten file
        // begins with the plain kHead, without that declaration, so a copied reference would be
        // undefined there; the event has to come out as kAnna instead.
        const bool withEntity = c.in.find("&who;") != std::string::npos;
        const std::string head = withEntity ? "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                                              "<!DOCTYPE eventlist [<!ENTITY who \"anna\">]>\n<eventlist>\n"
                                            : kHead;
        const std::string path = folder.write("calendar.xml", head + c.in + kTail);
        fakeEnvironment environment;
        environment.clock = at("2026-03-02 10:00:00Z");
        environment.knownDJs = {"anna"};
        channelCapture log(calendarLog());
        {
            calendarMgr calendar(environment);
            EXPECT_TRUE(calendar.loadCalendarFile(uniString::utf8(path)));
            if (c.run)
                c.run(calendar, environment);
            calendar.saveCalendarFile(uniString::utf8(path));
        }
        EXPECT_EQ(readFile(path), kHead + c.out + kTail);
        // Checked before the file is loaded again, since that load can log the same warning for a
        // skipped entry while log is still capturing.
        EXPECT_EQ(log.ofType('W'), c.warnings);

        // the rewritten file loads and rewrites to itself
        fakeEnvironment again;
        calendarMgr reread(again);
        EXPECT_TRUE(reread.loadCalendarFile(uniString::utf8(path)));
        // A second path leaves the first result in place to compare with. Equal files show that
        // saving is stable, with no blanks or line ends creeping in at each restart.
        const std::string second = folder.file("second.xml");
        reread.saveCalendarFile(uniString::utf8(second));
        EXPECT_EQ(readFile(second), readFile(path));
    }
}

struct writeBackCase {
    const char* name;
    std::function<void(const std::string& path)> edit; // while the station runs; null: none
    // Decides where the station's calendar is expected: true in the file itself with no .new
    // beside it, false in path.new, with the operator's text left in place.
    bool replaced;                                     // the station's calendar replaces the file
};

TEST(calendarFileRewrite, anEditMadeWhileTheStationRunsIsNeverOverwritten)
{
    timeZone zone(kUtc);
    const std::string operatorFile = kHead + kAnna + kTail;
    const std::string edited = kHead + kAnna + kMorning + kTail;
    const std::vector<writeBackCase> table = {
        {"no edit", nullptr, true},
        {"an edit", [&](const std::string& path) { writeFile(path, edited); }, false},
        {"garbage", [](const std::string& path) { writeFile(path, "<eventlist><event type="); }, false},
        {"an edit that keeps the size and the time",
         [&](const std::string& path) {
             // Both times have eight characters, so the size does not change, and the write keeps
             // the file's time. Size and time alone would miss this edit.
             std::string same = operatorFile;
             same.replace(same.find("09:00:00"), 8, "10:00:00");
             // The ASSERT returns from the lambda only; the test body goes on with a recorded
             // failure.
             ASSERT_TRUE(testSupport::writeFileKeepingTime(path, same));
         },
         false},
        {"the file removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, true},
    };
    for (const writeBackCase& c : table) {
        SCOPED_TRACE(c.name);
        tempFolder folder;
        const std::string path = folder.write("calendar.xml", operatorFile);
        // Set explicitly, because the mode of a new file depends on the umask and is compared
        // below.
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        fakeEnvironment environment;
        environment.knownDJs = {"anna"};
        channelCapture log(calendarLog());
        calendarMgr calendar(environment);
        ASSERT_TRUE(calendar.loadCalendarFile(uniString::utf8(path)));
        // Gives the station an event that neither the original file nor the edits contain, so the
        // station's text can be told from the operator's.
        calendar.addDJEvent("", "", "12:00:00", "", "", "", "1", "anna");
        const std::string stations = kHead + kAnna +
                                     "<event type=\"dj\">\n<dj archive=\"1\">anna</dj>\n"
                                     "<calendar  starttime=\"12:00:00\" />\n</event>\n" + kTail;
        std::string before;
        if (c.edit) {
            c.edit(path);
            before = readFile(path);
        }
        calendar.saveCalendarFile(uniString::utf8(path));

        struct stat written {};
        if (c.replaced) {
            EXPECT_EQ(readFile(path), stations);
            EXPECT_FALSE(std::ifstream(path + ".new").good());
            EXPECT_TRUE(log.ofType('W').empty());
            ASSERT_EQ(stat(path.c_str(), &written), 0);
            // After a removal the file is created anew and has no earlier mode to keep.
            if (!c.edit) {
                EXPECT_EQ(written.st_mode & 07777, 0644u);
            }
            // what the station wrote is its own: the next write-back replaces it again
            calendar.addDJEvent("", "", "13:00:00", "", "", "", "1", "anna");
            // If the first save were not remembered as the station's own, it would look like an
            // operator's edit and this event would land in .new.
            calendar.saveCalendarFile(uniString::utf8(path));
            EXPECT_NE(readFile(path).find("13:00:00"), std::string::npos);
            EXPECT_FALSE(std::ifstream(path + ".new").good());
            continue;
        }
        EXPECT_EQ(readFile(path), before) << "the operator's file was overwritten";
        EXPECT_EQ(readFile(path + ".new"), stations);
        const std::vector<std::string> warnings = log.ofType('W');
        ASSERT_EQ(warnings.size(), 1u);
        // path is also the beginning of path.new, so the search adds a blank to make sure the file
        // itself is named too.
        EXPECT_NE(warnings[0].find(path + " "), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(path + ".new"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("calendarrewrite"), std::string::npos) << warnings[0];
        // and at every later write-back while the file stays the operator's
        calendar.saveCalendarFile(uniString::utf8(path));
        EXPECT_EQ(readFile(path), before);
    }
}

TEST(calendarFileRewrite, theRewrittenFileKeepsItsModeOwnerAndGroup)
{
    struct row {
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    // Only root may give a file to another user, so other accounts use their own ids and the chown
    // changes nothing.
    const bool privileged = geteuid() == 0;
    const row rows[] = {{0644, geteuid(), getegid()},
                        {0640, privileged ? 65534u : geteuid(), privileged ? 65534u : getegid()},
                        {0600, geteuid(), getegid()}};
    for (const row& r : rows) {
        // Printed in decimal: 0644 appears as 420, 0640 as 416 and 0600 as 384.
        SCOPED_TRACE(r.mode);
        tempFolder folder;
        const std::string path = folder.write("calendar.xml", kHead + kAnna + kTail);
        ASSERT_EQ(chown(path.c_str(), r.owner, r.group), 0);
        ASSERT_EQ(chmod(path.c_str(), r.mode), 0);
        fakeEnvironment environment;
        calendarMgr calendar(environment);
        ASSERT_TRUE(calendar.loadCalendarFile(uniString::utf8(path)));
        calendar.addDJEvent("", "", "12:00:00", "", "", "", "1", "anna");
        calendar.saveCalendarFile(uniString::utf8(path));
        struct stat written {};
        ASSERT_EQ(stat(path.c_str(), &written), 0);
        // Proves that the save took place; an untouched file would pass the checks on mode and
        // owner anyway.
        EXPECT_NE(readFile(path).find("12:00:00"), std::string::npos);
        EXPECT_EQ(written.st_mode & 07777, r.mode);
        EXPECT_EQ(written.st_uid, r.owner);
        EXPECT_EQ(written.st_gid, r.group);
    }
}

} // namespace
