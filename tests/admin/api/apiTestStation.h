#pragma once
// Real managers and a real configuration on a folder of their own, installed as the station's for one
// test, with one hostile text in names, paths and settings; and the check that an answer is XML.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "admin/api/apiDispatch.h"
#include "config/config.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/dj/djMgr.h"
#include "programming/playlists/playlistMgr.h"
#include "tests/programming/calendar/entries/calendarTestSupport.h"
#include "tests/support/scopedGlobal.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

namespace apiFixture {

// markup characters, a control byte and Latin-1 bytes (not UTF-8)
const std::string hostile = "a&b<c>d\"e'f\x01g\xE9h\xFC";

class station {
public:
    // extraConfig: more key=value lines for the configuration file
    explicit station(const std::string& extraConfig = std::string()) {
        folder.write("main.lst", "/music/one.mp3\n");
        const std::string conf = folder.write(
            "station.conf", "playlistfile=" + folder.file("main.lst") + "\narchive=" + folder.file("archive") +
                                "\nplaylists=" + folder.file("priority") + "\nlogfile=" + folder.file("station.log") +
                                "\nadminpassword=s3cret\ndjcipher=cipherkey\n"
                                "outprotocol_1=1\nendpointname_1=" + hostile + "\nserverip_1=127.0.0.1\npassword_1=srcpass\n"
                                "outprotocol_2=3\nendpointname_2=framed\nencoder_2=aac<p\nzintauth_2=zauth\npassword_2=zpass\n" +
                                extraConfig);
        std::filesystem::create_directories(folder.file("archive"));
        std::filesystem::create_directories(folder.file("priority"));
        if (!gOptions.loadAll(conf)) throw std::runtime_error("the test configuration did not load");
        gRestartRequired = false;
        djs = std::make_unique<djMgr>([] { return std::time_t(1700000000); });
        calendar = std::make_unique<calendarMgr>(environment);
        playlists = std::make_unique<playlistMgr>([] { return 4; }, [](int32_t) {});
        playlists->loadMainPlaylist(folder.file("main.lst"), folder.file("priority"), folder.file("archive"));
        installs.install(gDjMgr, djs.get());
        installs.install(gCalendarMgr, calendar.get());
        installs.install(gPlaylistMgr, playlists.get());
    }
    ~station() {
        installs.restoreAll();
        gOptions.resetAll();
        gRestartRequired = false;
    }

    // a playlist file of count entries track<n>.mp3 of the folder (the reader keeps only files that exist)
    std::string writeList(const std::string& name, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += track(i) + "\n";
        return folder.write(name, text);
    }
    std::string track(int n) {
        const std::string path = folder.file("track" + std::to_string(n) + ".mp3");
        if (!std::filesystem::exists(path)) folder.write("track" + std::to_string(n) + ".mp3", "");
        return path;
    }

    testSupport::tempFolder folder;
    calendarTest::fakeEnvironment environment;
    std::unique_ptr<djMgr> djs;
    std::unique_ptr<calendarMgr> calendar;
    std::unique_ptr<playlistMgr> playlists;
    testSupport::globalInstalls installs;
};

// a form body of the pairs, each side percent-encoded
std::string formOf(const std::vector<std::pair<std::string, std::string>>& pairs);

// the answer of one /api request with the form content type
std::string ask(const std::vector<std::pair<std::string, std::string>>& pairs, const apiContext& context = apiContext());

// xmllint's verdict on the text: empty when well-formed, else its complaint
std::string xmlProblems(const std::string& text);

} // namespace apiFixture
