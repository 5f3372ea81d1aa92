/*
 * Runs the operations on playlists, events and DJ accounts against real managers in a temporary
 * folder. Each test builds a station of its own and sends its pairs through ask, which skips HTTP
 * and credentials, then checks the exact XML or the managers' state. Order within a test matters,
 * since later requests work on what earlier ones stored.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/api/apiAnswer.h"
#include "tests/admin/api/apiTestStation.h"

namespace {

using apiFixture::ask;
using apiFixture::hostile;
using apiFixture::xmlProblems;

// spelled out: a constant of another file may not be built yet while this one is
const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<response seq=\"1\">\n";

// The range is half-open: 20 to 25 gives track20 up to track24. track creates a missing file, so
// the text names only files that exist.
std::string entries(apiFixture::station& station, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += "<entry>" + station.track(i) + "</entry>\n";
    return text;
}

TEST(apiOperations, playlistdataPages) {
    apiFixture::station station;
    station.playlists->registerPlaylist("rock", station.writeList("rock.lst", 25), false);
    struct row {
        std::string max;
        std::string page;
        std::string shown;
    };
    // With 25 entries and a max of 10, page 2 starts at entry 20 and holds the last 5, and page 3
    // lies past the end. A max of 0 and a negative page show nothing, a negative max shows
    // everything. The total stays 25 in each case.
    const std::vector<row> rows = {
        {"10", "0", entries(station, 0, 10)}, {"10", "2", entries(station, 20, 25)}, {"10", "3", ""}, {"0", "0", ""},
        {"-5", "0", entries(station, 0, 25)}, {"10", "-1", ""},           {"", "", entries(station, 0, 25)},
    };
    for (const auto& r : rows) {
        std::vector<std::pair<std::string, std::string>> fields = {{"op", "playlistdata"}, {"seq", "1"}, {"name", "rock"}};
        // An empty cell leaves the parameter out altogether; it is not sent with an empty value.
        if (!r.max.empty()) fields.push_back({"max", r.max});
        if (!r.page.empty()) fields.push_back({"page", r.page});
        EXPECT_EQ(ask(fields), head + "<data><playlist total=\"25\">\n" + r.shown + "</playlist></data>\n</response>\n")
            << r.max << " " << r.page;
    }
    // max without page is an error and does not fall back to the first page; only leaving out both
    // gives the whole list.
    EXPECT_EQ(ask({{"op", "playlistdata"}, {"seq", "1"}, {"name", "rock"}, {"max", "3"}}),
              head + "<error>(rock) Both max and page parameters must be provided</error>\n</response>\n");
    // The name is repeated in the prefix and in the message, and has to be escaped in both places.
    EXPECT_EQ(ask({{"op", "playlistdata"}, {"seq", "1"}, {"name", "<x>"}}),
              head + "<error>(&lt;x&gt;) &lt;x&gt; not found</error>\n</response>\n");
    EXPECT_EQ(ask({{"op", "playlistdata"}, {"seq", "1"}}),
              head + "<error>() Name parameter can not be empty</error>\n</response>\n");
}

TEST(apiOperations, playlistsWithHostileNamesAndPathsStayWellFormed) {
    apiFixture::station station;
    const std::string list = station.writeList(hostile + ".lst", 2);
    EXPECT_EQ(ask({{"op", "addplaylist"}, {"seq", "1"}, {"name", hostile}, {"format", "file"}, {"filename", list}}),
              head + "</response>\n");
    const std::string listed = ask({{"op", "listplaylists"}, {"seq", "1"}});
    EXPECT_EQ(xmlProblems(listed), "");
    // The control byte between f and g is dropped, as XML 1.0 cannot carry it. The Latin-1 bytes
    // turn into numeric references: hex E9 is 233 and FC is 252.
    EXPECT_NE(listed.find("<playlist>\n\t<name>a&amp;b&lt;c&gt;d&quot;e&apos;fg&#233;h&#252;</name>\n\t<path>"),
              std::string::npos)
        << listed;
    EXPECT_EQ(xmlProblems(ask({{"op", "playlistdata"}, {"seq", "1"}, {"name", hostile}})), "");
    // No list has this name, so this checks the error answer that quotes it.
    EXPECT_EQ(xmlProblems(ask({{"op", "playlistdata"}, {"seq", "1"}, {"name", hostile + "?"}})), "");
}

TEST(apiOperations, addplaylistFormats) {
    apiFixture::station station;
    // Entries are read from entry0 upwards until a number is missing. Without entry1 the reader
    // never gets to entry2, and the list checked below has a total of 1.
    EXPECT_EQ(ask({{"op", "addplaylist"}, {"seq", "1"}, {"name", "mix"}, {"format", "list"}, {"entry0", station.track(0)},
                   {"entry2", station.track(2)}}),
              head + "</response>\n");
    EXPECT_EQ(ask({{"op", "playlistdata"}, {"seq", "1"}, {"name", "mix"}}),
              head + "<data><playlist total=\"1\">\n<entry>" + station.track(0) + "</entry>\n</playlist></data>\n</response>\n");
    struct row {
        std::vector<std::pair<std::string, std::string>> fields;
        std::string error;
    };
    // The format is matched by exact case, so LIST is unknown. A list that starts at entry1 counts
    // as empty, by the same rule as above.
    const std::vector<row> rows = {
        {{{"format", "LIST"}, {"name", "x"}, {"entry0", "/a.mp3"}}, "Unknown format type LIST"},
        {{{"format", "list"}, {"name", "x"}, {"entry1", "/a.mp3"}}, "Entry list is empty"},
        {{{"format", "file"}, {"name", "x"}}, "Missing filename"},
        {{{"format", "file"}}, "Name is missing"},
    };
    for (const auto& r : rows) {
        auto fields = r.fields;
        fields.push_back({"op", "addplaylist"});
        fields.push_back({"seq", "1"});
        EXPECT_EQ(ask(fields), head + "<error>" + r.error + "</error>\n</response>\n");
    }
    // None of the refusals may have left a half-made list behind under the name x.
    EXPECT_NE(ask({{"op", "playlistdata"}, {"seq", "1"}, {"name", "x"}}).find("x not found"), std::string::npos);
}

TEST(apiOperations, deleteplaylistRemovesOnlyRegisteredListsAndNeverTheMainOne) {
    apiFixture::station station;
    ask({{"op", "addplaylist"}, {"seq", "1"}, {"name", "gone"}, {"format", "list"}, {"entry0", "/a.mp3"}});
    // With deletefile the stored file goes as well as the registration, which the check of the
    // archive folder relies on.
    EXPECT_EQ(ask({{"op", "deleteplaylist"}, {"seq", "1"}, {"name", "gone"}, {"deletefile", "1"}}), head + "</response>\n");
    EXPECT_TRUE(std::filesystem::is_empty(station.folder.file("archive"))) << "the stored list file is deleted";
    EXPECT_EQ(ask({{"op", "deleteplaylist"}, {"seq", "1"}, {"name", "gone"}}),
              head + "<error>gone not found</error>\n</response>\n");
    EXPECT_EQ(ask({{"op", "deleteplaylist"}, {"seq", "1"}}), head + "<error>Name is missing</error>\n</response>\n");
}

TEST(apiOperations, events) {
    apiFixture::station station;
    EXPECT_EQ(ask({{"op", "addevent"}, {"seq", "1"}, {"type", "Playlist"}, {"name", "p"}}),
              head + "<error>Event type Playlist is not supported.</error>\n</response>\n");
    // The first event of a fresh calendar gets id 1, which the deletion further down uses. This
    // answer has no line break before its closing tag, unlike the error answers.
    EXPECT_EQ(ask({{"op", "addevent"}, {"seq", "1"}, {"type", "playlist"}, {"name", "p"}}),
              head + "<data><id>1</id></data></response>\n");
    EXPECT_EQ(ask({{"op", "addevent"}, {"seq", "1"}, {"type", "dj"}, {"name", "dj\x01x"}}).find("<data>"), std::string::npos)
        << "a name with a control byte is refused";
    const std::string listed = ask({{"op", "listevents"}, {"seq", "1"}});
    EXPECT_EQ(xmlProblems(listed), "");
    EXPECT_EQ(listed.find(head + "<data><eventlist>\n<event"), 0u) << listed;

    EXPECT_EQ(ask({{"op", "deleteevent"}, {"seq", "1"}}), head + "<error>id value is out of range</error>\n</response>\n");
    EXPECT_EQ(ask({{"op", "abortevent"}, {"seq", "1"}, {"id", ""}}),
              head + "<error>id value is out of range</error>\n</response>\n");
    // abortevent accepts a missing id, though it refuses an empty one; deleteevent refuses a
    // missing one.
    EXPECT_EQ(ask({{"op", "abortevent"}, {"seq", "1"}}), head + "</response>\n");
    EXPECT_EQ(ask({{"op", "abortevent"}, {"seq", "1"}, {"id", "7"}}), head + "<error>id not found</error>\n</response>\n");
    EXPECT_EQ(ask({{"op", "deleteevent"}, {"seq", "1"}, {"id", "1"}}), head + "</response>\n");
    EXPECT_EQ(ask({{"op", "listevents"}, {"seq", "1"}}), head + "<data><eventlist>\n</eventlist></data>\n</response>\n");
}

TEST(apiOperations, djAccounts) {
    apiFixture::station station;
    EXPECT_EQ(ask({{"op", "adddj"}, {"seq", "1"}, {"name", hostile}, {"password", "pw1"}, {"priority", "3"}}),
              head + "</response>\n");
    EXPECT_EQ(ask({{"op", "adddj"}, {"seq", "1"}, {"name", "b"}, {"password", "pw1"}}),
              head + "<error>Priority is missing</error>\n</response>\n");
    const std::string listed = ask({{"op", "listdjs"}, {"seq", "1"}, {"name", hostile}});
    EXPECT_EQ(xmlProblems(listed), "");
    // The listing shows a fixed mask in place of the password. enabled was not given when the
    // account was added and reads 0.
    EXPECT_NE(listed.find("<password>********</password>\n<priority>3</priority>\n<enabled>0</enabled>\n</dj>"),
              std::string::npos)
        << listed;
    EXPECT_EQ(listed.find("pw1"), std::string::npos);
    EXPECT_EQ(ask({{"op", "listdjs"}, {"seq", "1"}, {"name", "nobody"}}),
              head + "<data>\n<djlist>\n</djlist>\n</data>\n</response>\n");

    // the mask keeps the password; the priority changes
    ask({{"op", "modifydj"}, {"seq", "1"}, {"name", hostile}, {"password", "********"}, {"priority", "5"}});
    // Read from the manager, because the masked answer could not show whether the password was
    // kept.
    const auto accounts = station.djs->listDJs();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts.front().password.toStdString(), "pw1");
    EXPECT_EQ(accounts.front().priority, 5);
    EXPECT_EQ(ask({{"op", "modifydj"}, {"seq", "1"}, {"name", "zz"}, {"password", "p"}, {"priority", "1"}}),
              head + "<error>DJ zz could not be found</error>\n</response>\n");
    // Modifying an unknown name must not create an account, so there is still just the one.
    EXPECT_EQ(station.djs->listDJs().size(), 1u);

    ask({{"op", "kickdj"}, {"seq", "1"}, {"name", hostile}});
    // The station's clock stands still at 1700000000, so the end of a ban can be compared exactly:
    // here 900 seconds later.
    EXPECT_EQ(station.djs->listDJs().front().banUntil, 1700000000 + 15 * 60) << "without a duration, 15 minutes";
    ask({{"op", "kickdj"}, {"seq", "1"}, {"name", hostile}, {"duration", "01:00:00"}});
    // A second kick sets the end anew from the clock and does not add to the first: 01:00:00 gives
    // plus 3600, not plus 4500.
    EXPECT_EQ(station.djs->listDJs().front().banUntil, 1700000000 + 3600);
    const std::string banned = ask({{"op", "listdjs"}, {"seq", "1"}});
    EXPECT_NE(banned.find("<banned>\n<year>"), std::string::npos) << banned;
    EXPECT_EQ(ask({{"op", "kickdj"}, {"seq", "1"}}), head + "</response>\n") << "no DJ on air is no error";
    EXPECT_EQ(ask({{"op", "unkickdj"}, {"seq", "1"}, {"name", hostile}}), head + "</response>\n");
    // A lifted ban shows by the whole element being absent from the listing.
    EXPECT_EQ(ask({{"op", "listdjs"}, {"seq", "1"}}).find("<banned>"), std::string::npos);
    // Unlike kickdj, which accepts a missing name, this operation insists on one.
    EXPECT_EQ(ask({{"op", "unkickdj"}, {"seq", "1"}}), head + "<error>No name provided</error>\n</response>\n");

    EXPECT_EQ(ask({{"op", "deletedj"}, {"seq", "1"}, {"name", hostile}}), head + "</response>\n");
    EXPECT_TRUE(station.djs->listDJs().empty());
    EXPECT_NE(ask({{"op", "deletedj"}, {"seq", "1"}, {"name", "x"}}).find("<error>deleteDJ x does not exist.</error>"),
              std::string::npos);
}

TEST(apiOperations, aListWithoutItsManagerThrowsForTheRequestRoadToAnswer) {
    apiFixture::station station;
    // The station's destructor calls restoreAll, so the cleared pointers last only for this test.
    gPlaylistMgr = nullptr;
    // The exception passes through the dispatcher uncaught, so whoever calls it has to turn the
    // exception into an answer.
    EXPECT_THROW(ask({{"op", "listplaylists"}, {"seq", "1"}}), std::exception);
    gDjMgr = nullptr;
    EXPECT_THROW(ask({{"op", "listdjs"}, {"seq", "1"}}), std::exception);
}

} // namespace
