// The calendar file: its bytes per kind of event, a save and load round trip, well-formed output,
// the bad entries a load skips, the loads that fail, and moving a failed file aside.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "programming/calendar/calendarLog.h"
#include "programming/calendar/entries/calendarEntry_dj.h"
#include "programming/calendar/entries/calendarEntry_playlist.h"
#include "programming/calendar/entries/calendarEntry_relay.h"
#include "programming/calendar/entries/calendarText.h"
#include "programming/calendar/file/calendarFileReader.h"
#include "programming/calendar/file/calendarFileWriter.h"
#include "tests/programming/calendar/entries/calendarTestSupport.h"
#include "tests/support/channelCapture.h"

namespace {

using namespace calendarTest;

// Writes entries built in memory to a file, compares the bytes, and reads files back through a
// sink that plays the part of the calendar manager. On the way in, the reader hands raw attribute
// texts to the sink's add operations, which record them, check the required text and create
// entries under new ids. Comparing the recorded calls with the resulting entries shows what the
// reader did and what was filled in afterwards. The last tests follow a file that cannot be read
// or written: the result, the log lines and what remains on disk.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n";
const std::string kTail = "</eventlist>\n";

// The add operations as the calendar manager does them: defaults for empty texts, the check of the
// required text, the next id. Every call is recorded with the texts as the reader handed them over.
class entryListSink : public calendarFileSink {
public:
    explicit entryListSink(calendarEnvironment& environment) : m_environment(environment) {}

    // Owns the created events, each under the id that its add call returned.
    calendarEntryMap entries;
    // Filled before the text check, so a call that is then refused would still show up here.
    std::vector<std::string> calls;

    uint32_t addPlaylistEvent(const std::string& sd, const std::string& ed, const std::string& st,
                              const std::string& du, const std::string& to, const std::string& rp,
                              const std::string& loop, const std::string& shuffle, const std::string& priority,
                              const uniString::utf8& playlist) override
    {
        // Recorded before any default is filled in, so an attribute missing from the file stays
        // visible as an empty value.
        calls.push_back("playlist[" + times(sd, ed, st, du, to, rp) + " loop=" + loop + " shuffle=" + shuffle +
                        " priority=" + priority + "] " + playlist.toStdString());
        // Throws on an empty or malformed name. It stands before the id is taken, so a refused
        // event leaves neither an entry nor a gap in the ids.
        requireCalendarText(playlist, "Playlist name");
        const uint32_t id = m_nextId++;
        // Only the repeat, loop, shuffle and priority texts get defaults; dates, times and
        // duration are passed on even when empty.
        entries[id] = std::make_unique<calendarEntry_playlist>(
            m_environment, id, sd, ed, st, du, to, or0(rp), loop.empty() ? "0" : loop,
            shuffle.empty() ? "inherit" : shuffle, priority.empty() ? "1" : priority, playlist);
        return id;
    }
    uint32_t addDJEvent(const std::string& sd, const std::string& ed, const std::string& st, const std::string& du,
                        const std::string& to, const std::string& rp, const std::string& archive,
                        const uniString::utf8& djName) override
    {
        calls.push_back("dj[" + times(sd, ed, st, du, to, rp) + " archive=" + archive + "] " +
                        djName.toStdString());
        requireCalendarText(djName, "DJ name");
        const uint32_t id = m_nextId++;
        // A missing archive attribute becomes inherit, which keeps it apart from an explicit 0 or
        // 1.
        entries[id] = std::make_unique<calendarEntry_dj>(m_environment, id, sd, ed, st, du, to, or0(rp),
                                                         archive.empty() ? "inherit" : archive, djName);
        return id;
    }
    uint32_t addRelayEvent(const std::string& sd, const std::string& ed, const std::string& st,
                           const std::string& du, const std::string& to, const std::string& rp,
                           const std::string& url, const std::string& priority) override
    {
        calls.push_back("relay[" + times(sd, ed, st, du, to, rp) + " priority=" + priority + "] " + url);
        // The url arrives as a plain string, unlike the names, and is converted here for the check
        // and again for the entry.
        requireCalendarText(uniString::utf8(url), "Relay url");
        const uint32_t id = m_nextId++;
        // A relay entry takes its priority as a number where a playlist entry takes the text, so
        // the text is converted here, with 1 for a missing one.
        entries[id] = std::make_unique<calendarEntry_relay>(m_environment, id, sd, ed, st, du, to, or0(rp),
                                                            uniString::utf8(url),
                                                            priority.empty() ? 1 : leadingDecimal(priority));
        return id;
    }

private:
    static std::string or0(const std::string& text) { return text.empty() ? "0" : text; }
    // Names each field even when its text is empty, so an expected call spells out which
    // attributes were absent.
    static std::string times(const std::string& sd, const std::string& ed, const std::string& st,
                             const std::string& du, const std::string& to, const std::string& rp)
    {
        return "sd=" + sd + " ed=" + ed + " st=" + st + " du=" + du + " to=" + to + " rp=" + rp;
    }

    // Held by reference, so the environment must outlive the sink.
    calendarEnvironment& m_environment;
    // Ids count from 1 in the order of the add calls; the round trip relies on this when it looks
    // up the third event as 3.
    uint32_t m_nextId = 1;
};

// Has the output judged by a parser independent of the calendar's own reader. The xmllint program
// must be installed: if the shell cannot find it, the command fails and the file counts as not
// well-formed.
bool wellFormed(const std::string& path)
{
    const std::string command = "xmllint --noout '" + path + "' 2>&1";
    return std::system(command.c_str()) == 0;
}

class calendarFile : public ::testing::Test {
protected:
    // A fixed clock gives the entries the same moment of creation in every run.
    calendarFile() { environment.clock = 1797843600; }

    fakeEnvironment environment;
    // GoogleTest builds the fixture anew for each test, so two tests can both use a name such as
    // calendar.xml without meeting each other's file.
    tempFolder folder;
};

struct bytesCase {
    const char* name;
    // A function and not a finished entry, because the rows are copied out of an initializer list
    // and a unique_ptr cannot be copied.
    std::function<std::unique_ptr<calendarEntry>(calendarEnvironment&)> make;
    // Only the event itself; the head and tail are added around it in the comparison.
    const char* element;
};

TEST_F(calendarFile, eachKindIsWrittenByteForByteAndWellFormed)
{
    // The rows fix which calendar attributes appear. The start time is written even when none was
    // given, as 00:00:00 in the first dj row, while other unset values and a repeat of 0 are left
    // out. Dates are zero-filled on the way, 2011/7/9 becoming 2011/07/09. The order of the
    // attributes and the two blanks before starttime are part of the expected bytes.
    const std::vector<bytesCase> table = {
        {"playlist looping, shuffle inherit, priority 5, start time only",
         [](calendarEnvironment& e) {
             return std::make_unique<calendarEntry_playlist>(e, 1, "", "", "09:05:00", "", "", "0", "1", "inherit", "5",
                                                             "morning");
         },
         "<event type=\"playlist\">\n<playlist loopatend=\"1\" shuffle=\"inherit\" priority=\"5\" >morning</playlist>\n"
         "<calendar  starttime=\"09:05:00\" />\n</event>\n"},
        {"playlist with every calendar attribute and a 100 hour duration",
         [](calendarEnvironment& e) {
             return std::make_unique<calendarEntry_playlist>(e, 1, "2011/7/9", "2012/01/31", "00:15:00", "100:00:00",
                                                             "00:05:00", "130", "0", "0", "-3", "a<b & \"c\" 'd' >e");
         },
         "<event type=\"playlist\">\n<playlist loopatend=\"0\" shuffle=\"0\" priority=\"-3\" >"
         "a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;e</playlist>\n"
         "<calendar  starttime=\"00:15:00\" startdate=\"2011/07/09\" enddate=\"2012/01/31\" duration=\"100:00:00\" "
         "timeoffset=\"00:05:00\" repeat=\"130\" />\n</event>\n"},
        {"relay with an ampersand in its url",
         [](calendarEnvironment& e) {
             return std::make_unique<calendarEntry_relay>(e, 1, "", "", "21:00:00", "01:30:00", "", "34",
                                                          "http://r.example:8000/live?a=1&b=<2>", 2);
         },
         "<event type=\"relay\">\n<relay priority=\"2\" url=\"http://r.example:8000/live?a=1&amp;b=&lt;2&gt;\" />\n"
         "<calendar  starttime=\"21:00:00\" duration=\"01:30:00\" repeat=\"34\" />\n</event>\n"},
        {"dj recording by inheritance, multi-byte name",
         [](calendarEnvironment& e) {
             return std::make_unique<calendarEntry_dj>(e, 1, "2026/12/24", "", "", "", "", "0", "",
                                                       "J\xC3\xBCrgen \xE6\x97\xA5");
         },
         "<event type=\"dj\">\n<dj archive=\"inherit\">J\xC3\xBCrgen \xE6\x97\xA5</dj>\n"
         "<calendar  starttime=\"00:00:00\" startdate=\"2026/12/24\" />\n</event>\n"},
        {"dj recording on",
         [](calendarEnvironment& e) {
             return std::make_unique<calendarEntry_dj>(e, 1, "", "", "18:00:00", "", "", "127", "1", "anna");
         },
         "<event type=\"dj\">\n<dj archive=\"1\">anna</dj>\n<calendar  starttime=\"18:00:00\" repeat=\"127\" />\n"
         "</event>\n"},
        {"dj recording off",
         [](calendarEnvironment& e) {
             return std::make_unique<calendarEntry_dj>(e, 1, "", "", "18:00:00", "", "", "0", "0", "anna");
         },
         "<event type=\"dj\">\n<dj archive=\"0\">anna</dj>\n<calendar  starttime=\"18:00:00\" />\n</event>\n"},
    };
    for (const bytesCase& c : table) {
        SCOPED_TRACE(c.name);
        calendarEntryMap entries;
        entries[1] = c.make(environment);
        // The text is compared before the file, so a failure shows whether forming the text or
        // writing it went wrong.
        EXPECT_EQ(calendarFileText(entries).toStdString(), kHead + c.element + kTail);
        const std::string path = folder.file("one.xml");
        ASSERT_TRUE(writeCalendarFile(uniString::utf8(path), entries));
        EXPECT_EQ(readFile(path), kHead + c.element + kTail);
        EXPECT_TRUE(wellFormed(path));
    }
}

TEST_F(calendarFile, anEmptyCalendarAndTheListFormOfAnEvent)
{
    const std::string path = folder.file("empty.xml");
    ASSERT_TRUE(writeCalendarFile(uniString::utf8(path), calendarEntryMap()));
    EXPECT_EQ(readFile(path), kHead + kTail);
    EXPECT_TRUE(wellFormed(path));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mask leaves only the permission bits; the file type in st_mode would spoil the
    // comparison.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "a new calendar file is private";

    // The start time of the relay is local, so the zone is fixed to make 10:00:00 the same moment
    // as now below.
    timeZone zone("UTC");
    calendarEntry_relay relay(environment, 42, "", "", "10:00:00", "", "", "0", "http://x.example/", 1);
    const std::time_t now = at("2026-12-21 10:00:00Z");
    // With false the event also carries its active state and id, placed between its own element
    // and the calendar element. The file form compared in the test above has neither.
    EXPECT_EQ(relay.toXML(false).toStdString(),
              "<event type=\"relay\">\n<relay priority=\"1\" url=\"http://x.example/\" />\n<active>0</active>\n"
              "<id>42</id>\n<calendar  starttime=\"10:00:00\" />\n</event>\n");
    // Now is exactly the start time, so this check starts the relay and its active element changes
    // from 0 to 1.
    relay.checkActivation(localRecord(now), now);
    EXPECT_NE(relay.toXML(false).toStdString().find("<active>1</active>\n<id>42</id>\n"), std::string::npos);
}

TEST_F(calendarFile, whatIsSavedLoadsBackAsTheSameEvents)
{
    // The same sink builds the originals, so both sides of the comparison went through the same
    // defaults and ids.
    entryListSink original(environment);
    original.addPlaylistEvent("2026/12/24", "2027/01/06", "", "", "", "", "1", "", "5", "Night & Day <\"live\">");
    original.addRelayEvent("", "", "00:15:00", "00:10:00", "00:05:00", "128", "http://r.example/?a=1&b='2'", "3");
    original.addDJEvent("", "2027/02/01", "21:00:00", "100:00:00", "", "34", "0", "Bj\xC3\xB6rk \xF0\x9F\x8E\xB5");
    original.addPlaylistEvent("", "", "06:00:00", "00:00:00", "", "0", "", "1", "", "\xE6\x9C\x9D");
    const std::string path = folder.file("calendar.xml");
    ASSERT_TRUE(writeCalendarFile(uniString::utf8(path), original.entries));
    EXPECT_TRUE(wellFormed(path));

    entryListSink loaded(environment);
    channelCapture log(calendarLog());
    EXPECT_EQ(readCalendarFile(uniString::utf8(path), loaded), calendarFileLoad::loaded);
    // Not one line of any type may be logged, so a value that the reader only complains about
    // would fail here too.
    EXPECT_TRUE(log.lines().empty());
    ASSERT_EQ(loaded.entries.size(), 4u);
    // Compares the written texts and not the recorded calls, which differ by design: defaults were
    // written out, so the empty start time of the first event comes back as 00:00:00 and its empty
    // shuffle as inherit.
    EXPECT_EQ(calendarFileText(loaded.entries), calendarFileText(original.entries));
    EXPECT_EQ(loaded.calls[0], "playlist[sd=2026/12/24 ed=2027/01/06 st=00:00:00 du= to= rp= loop=1 shuffle=inherit "
                               "priority=5] Night & Day <\"live\">");
    EXPECT_EQ(loaded.calls[1], "relay[sd= ed= st=00:15:00 du=00:10:00 to=00:05:00 rp=128 priority=3] "
                               "http://r.example/?a=1&b='2'");
    // 100 hours are 100 * 3600 = 360000 seconds; the duration does not wrap at a day.
    EXPECT_EQ(loaded.entries.at(3)->duration(), 360000);
    // The cast relies on the third added event being the dj.
    EXPECT_EQ(static_cast<calendarEntry_dj&>(*loaded.entries.at(3)).djName(),
              uniString::utf8("Bj\xC3\xB6rk \xF0\x9F\x8E\xB5"));
}

TEST_F(calendarFile, badEntriesAreSkippedAndTheRestIsRead)
{
    // The numbers in the log start at 0 and go on over skipped events. A playlist name of blanks
    // alone counts as empty, as in row 2, while row 12 keeps the blanks around its text. The type
    // is compared with its case, so Playlist is not accepted in row 8.
    const std::string path = folder.write(
        "bad.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n"
        "<event type=\"playlist\"><playlist>nocal</playlist></event>\n"                                  // 0
        "<event type=\"playlist\"><calendar starttime=\"01:00:00\"/></event>\n"                          // 1
        "<event type=\"playlist\"><playlist loopatend=\"1\">  </playlist><calendar/></event>\n"         // 2
        "<event type=\"relay\"><calendar/></event>\n"                                                     // 3
        "<event type=\"relay\"><relay priority=\"9\"/><calendar/></event>\n"                             // 4
        "<event type=\"relay\"><relay url=\"\"/><calendar/></event>\n"                                   // 5
        "<event type=\"dj\"><calendar/></event>\n"                                                        // 6
        "<event type=\"dj\"><dj archive=\"1\"></dj><calendar/></event>\n"                               // 7
        "<event type=\"Playlist\"><playlist>caps</playlist><calendar/></event>\n"                        // 8
        "<event><playlist>untyped</playlist><calendar/></event>\n"                                        // 9
        "<other type=\"playlist\"><playlist>not an event</playlist><calendar/></other>\n"               // not counted
        "<event type=\"dj\"><dj priority=\"4\">late</dj><active>1</active><id>77</id>"
        "<calendar repeat=\"\" startdate=\"2026/1/2\"/></event>\n"                                        // 10
        "<event type=\"relay\"><relay url=\"http://ok.example/\"/><calendar repeat=\"127\"/></event>\n" // 11
        "<event type=\"playlist\"><playlist shuffle=\"0\"> spaced </playlist>"
        "<calendar starttime=\"10:00:00\"/></event>\n"                                                    // 12
        "</eventlist>\n");
    entryListSink sink(environment);
    channelCapture log(calendarLog());
    // Skipped entries do not make the load a failure.
    EXPECT_EQ(readCalendarFile(uniString::utf8(path), sink), calendarFileLoad::loaded);
    EXPECT_EQ(log.ofType('E'), (std::vector<std::string>{
                                        "[CALENDARMGR] Bad entry. missing calendar node. Entry number 0",
                                        "[CALENDARMGR] Bad entry. Missing playlist subtag for entry number 1",
                                        "[CALENDARMGR] Bad entry. playlist is empty. Entry number 2",
                                        "[CALENDARMGR] Bad entry. Missing relay subtag for entry number 3",
                                        "[CALENDARMGR] Bad entry. relay url is empty. Entry number 4",
                                        "[CALENDARMGR] Bad entry. relay url is empty. Entry number 5",
                                        "[CALENDARMGR] Bad entry. Missing dj subtag for entry number 6",
                                        "[CALENDARMGR] Bad entry. dj name is empty for entry number 7",
                                        "[CALENDARMGR] Bad entry type (Playlist) for entry number 8",
                                        "[CALENDARMGR] Bad entry type () for entry number 9",
                                    }));
    // Just the three good events reach the sink, so the reader refuses the others before it calls
    // an add operation. Absent attributes and the empty repeat arrive as empty texts, and the date
    // 2026/1/2 is passed on as written. The priority, active and id given with the dj have no
    // effect on its call.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{
                              "dj[sd=2026/1/2 ed= st= du= to= rp= archive=] late",
                              "relay[sd= ed= st= du= to= rp=127 priority=] http://ok.example/",
                              "playlist[sd= ed= st=10:00:00 du= to= rp= loop= shuffle=0 priority=]  spaced ",
                          }));
    EXPECT_EQ(sink.entries.size(), 3u);
}

struct failedLoadCase {
    const char* name;
    const char* content; // nullptr: no file at all; "<dir>": a folder in its place
    calendarFileLoad expected;
    // With nullptr the load must log no error at all.
    const char* reason;  // the start of what follows the path in the error line
    size_t eventsKept;
};

TEST_F(calendarFile, loadsThatDoNotReadTheFileThroughSayWhy)
{
    // The result keeps a file that does not exist apart from one that exists but cannot be read. A
    // well-formed file with another root element, on the other hand, counts as loaded and simply
    // brings no events.
    const std::vector<failedLoadCase> table = {
        {"no file", nullptr, calendarFileLoad::missing, "could not open file.", 0},
        {"a folder", "<dir>", calendarFileLoad::failed, "could not open file: not a regular file.", 0},
        {"empty file", "", calendarFileLoad::failed, "XML parser error: ", 0},
        {"not well-formed", "<eventlist><event type=\"dj\"></eventlist>", calendarFileLoad::failed,
         "XML parser error: mismatched tag at line 1", 0},
        {"another root", "<calendar><event type=\"dj\"><dj>x</dj><calendar/></event></calendar>",
         calendarFileLoad::loaded, nullptr, 0},
        {"declaration and empty list", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n</eventlist>\n",
         calendarFileLoad::loaded, nullptr, 0},
    };
    for (const failedLoadCase& c : table) {
        SCOPED_TRACE(c.name);
        // The row's position in the table makes the name unique, case-0 for the first. This works
        // because c is a reference into the table; a copy would have an unrelated address.
        const std::string path = folder.file(std::string("case-") + std::to_string(&c - table.data()));
        // The pointer is tested first because a string must not be built from nullptr. The row
        // without content creates nothing, which is its point.
        if (c.content && std::string(c.content) == "<dir>")
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else if (c.content)
            folder.write(path.substr(path.rfind('/') + 1), c.content);
        entryListSink sink(environment);
        channelCapture log(calendarLog());
        EXPECT_EQ(readCalendarFile(uniString::utf8(path), sink), c.expected);
        EXPECT_EQ(sink.entries.size(), c.eventsKept);
        const std::vector<std::string> errors = log.ofType('E');
        if (!c.reason) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        // Ends the test when the count is wrong, since the first element is read below.
        ASSERT_EQ(errors.size(), 1u);
        const std::string prefix = "[CALENDARMGR] Could not load calendar file (" + path + ") ";
        // The line is cut to the length of the expected start, so what the parser adds after it,
        // such as further details of the position, may vary.
        EXPECT_EQ(errors[0].substr(0, prefix.size() + std::string(c.reason).size()), prefix + c.reason);
    }
}

TEST_F(calendarFile, aFailedFileIsMovedAsideBeforeItIsReplaced)
{
    // The content stops inside a tag, so the file exists but cannot be parsed.
    const std::string path = folder.write("calendar.xml", "<eventlist><event");
    entryListSink sink(environment);
    channelCapture log(calendarLog());
    ASSERT_EQ(readCalendarFile(uniString::utf8(path), sink), calendarFileLoad::failed);
    // Must come before the save: writing to the same path first would replace the only copy of
    // what could not be read.
    ASSERT_TRUE(setAsideBadCalendarFile(uniString::utf8(path)));
    EXPECT_EQ(readFile(path + ".bad"), "<eventlist><event");
    ASSERT_TRUE(writeCalendarFile(uniString::utf8(path), sink.entries));
    EXPECT_EQ(readFile(path), kHead + kTail);
    // Read a second time to show that the save left the kept copy alone.
    EXPECT_EQ(readFile(path + ".bad"), "<eventlist><event");

    // There is no such file, so the move fails and adds the third log line.
    EXPECT_FALSE(setAsideBadCalendarFile(uniString::utf8(folder.file("gone.xml"))));
    const std::vector<logLine> lines = log.lines();
    // The failed load, the successful move and the failed move log one line each; the save between
    // them adds none.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].type, 'W');
    EXPECT_EQ(lines[1].text, "[CALENDARMGR] Calendar file " + path + " could not be loaded; it was kept as " + path +
                                 ".bad");
    EXPECT_EQ(lines[2].type, 'E');
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(lines[2].text.rfind("[CALENDARMGR] Could not move calendar file ", 0), 0u);
}

TEST_F(calendarFile, aSaveThatCannotWriteLogsAndKeepsTheOldFile)
{
    calendarEntryMap entries;
    entries[1] = std::make_unique<calendarEntry_dj>(environment, 1, "", "", "", "", "", "0", "", "anna");
    channelCapture log(calendarLog());
    // The folder no does not exist and the save does not create it, so the file cannot be opened.
    EXPECT_FALSE(writeCalendarFile(uniString::utf8(folder.file("no/such/folder.xml")), entries));

    const std::string path = folder.write("kept.xml", "old content");
    // A mode other than the 0600 of a new file, so that a kept mode can be told from a fresh one.
    // It is set with chmod, which the umask does not affect.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(writeCalendarFile(uniString::utf8(path), entries));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << "an existing file keeps its mode";
    // The single error belongs to the first save; the one over the existing file succeeds and logs
    // no error.
    EXPECT_EQ(log.ofType('E'), (std::vector<std::string>{"[CALENDARMGR] Could not open file."}));
}

} // namespace
