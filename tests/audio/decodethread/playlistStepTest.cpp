#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/util/stopFlag.h"
#include "metadata/core/frameIds.h"
#include "tests/audio/decodethread/decodeTestSupport.h"
#include "tests/support/shell.h"
#include "tests/support/waitUntil.h"

namespace {

using decodeTest::pcmBytes;
using decodeTest::recordingEncoder;
using decodeTest::scriptedPlaylist;
using decodeTest::station;
using namespace std::chrono_literals;

// the audio each file gave: what the encoder got between the request for it and the next request
std::vector<uint64_t> bytesPerFile(const std::vector<scriptedPlaylist::request>& requests, std::size_t files)
{
    std::vector<uint64_t> sizes;
    for (std::size_t i = 0; i < files && i + 1 < requests.size(); ++i)
        sizes.push_back(requests[i + 1].receivedBefore - requests[i].receivedBefore);
    return sizes;
}

uint64_t difference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

TEST(decodeThread, playsFilesOfMixedFormatsInOrderWithTheirTitles)
{
    station s;
    struct file {
        std::string path;
        double seconds;
        uint64_t tolerance; // bytes; lossy formats may differ by a frame of padding
    };
    const std::vector<file> files = {
        {s.wav("first.wav", 0.2), 0.2, 0},
        {s.mp3("second.MP3", 0.5), 0.5, 2 * 4608},
        {s.flac("third.flac", 0.8), 0.8, 0},
        {s.ogg("fourth.ogg", 1.1), 1.1, 4096},
    };
    testSupport::run("metaflac --set-tag=TITLE=Third --set-tag=ARTIST=Band " + testSupport::quoted(files[2].path));

    std::vector<scriptedPlaylist::step> script;
    for (std::size_t i = 0; i < files.size(); ++i) {
        scriptedPlaylist::step st;
        st.path = files[i].path;
        for (std::size_t j = i + 1; j < files.size(); ++j)
            st.next.push_back(files[j].path);
        script.push_back(st);
    }
    recordingEncoder encoder;
    scriptedPlaylist playlist(script, &encoder);
    s.start(playlist.access());
    ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() > files.size(); }, 60s));
    s.stop();

    const auto requests = playlist.requests();
    const std::vector<uint64_t> sizes = bytesPerFile(requests, files.size());
    ASSERT_EQ(sizes.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_LE(difference(sizes[i], pcmBytes(files[i].seconds)), files[i].tolerance) << files[i].path;

        // the title of file i is stored by the time file i + 1 is asked for
        const scriptedPlaylist::request& after = requests[i + 1];
        ASSERT_TRUE(after.hadTitle) << files[i].path;
        EXPECT_EQ(after.storedTitle.title.toStdString(), files[i].path);
        std::string expectedXml = "<extension>";
        for (std::size_t j = i + 1; j < files.size(); ++j)
            expectedXml += "<next>" + files[j].path + "</next>";
        EXPECT_EQ(after.storedTitle.extensionXml.toStdString(), expectedXml + "</extension>");
        EXPECT_FALSE(after.storedTitle.relayedTitle || after.storedTitle.relayed3901 || after.storedTitle.relayed3902);
        EXPECT_EQ(after.storedTitle.dueTime, 0);
    }
    EXPECT_EQ(requests[3].storedTitle.trackMetadata.getText(ID3V2::TIT2()).toStdString(), "Third");

    std::vector<std::string> opened;
    for (const std::string& line : s.log().ofType('I'))
        if (line.rfind("[DECODE] Next file is ", 0) == 0)
            opened.push_back(line.substr(22));
    std::vector<std::string> expected;
    for (const file& f : files)
        expected.push_back(f.path);
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(s.log().count('I', "[DECODE] first.wav::" + std::to_string(pcmBytes(0.2)) + "::0.2"), 1);
    EXPECT_EQ(s.log().count('I', "[DECODE] third.flac::" + std::to_string(pcmBytes(0.8) / 4) + "::0.8"), 1);
    EXPECT_EQ(s.log().count('I', "[DECODE] Exiting decoder thread"), 1);
}

TEST(decodeThread, nextSongRequestStopsTheFileAtTheNextBlock)
{
    station s;
    const std::string longFile = s.wav("long.wav", 3.0);
    const std::string shortFile = s.wav("short.wav", 0.25);
    recordingEncoder encoder([](uint64_t block) {
        if (block == 0)
            nextTrackRequested = 1;
    });
    scriptedPlaylist playlist({{longFile, {}, ""}, {shortFile, {}, ""}}, &encoder);
    s.start(playlist.access());
    ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() > 2; }, 60s));
    s.stop();

    const std::vector<uint64_t> sizes = bytesPerFile(playlist.requests(), 2);
    ASSERT_EQ(sizes.size(), 2u);
    // one 4096-byte WAV block went out before the request was seen; the rest of the file did not
    EXPECT_GT(sizes[0], 0u);
    EXPECT_LE(sizes[0], 2u * 4096u);
    EXPECT_EQ(sizes[1], pcmBytes(0.25));
    EXPECT_EQ(nextTrackRequested.load(), 0);
}

// One failed attempt to find a playable file.
enum class failureKind { unknownExtension, missingFile, playlistThrows, brokenFlac, brokenWav };

struct failureCase {
    const char* what;
    std::vector<std::pair<failureKind, int>> failures;
    bool stops;
};

TEST(decodeThread, moreThan99FailuresInOneSearchEndTheRun)
{
    const std::vector<failureCase> cases = {
        {"100 unknown extensions", {{failureKind::unknownExtension, 100}}, true},
        {"99 unknown extensions", {{failureKind::unknownExtension, 99}}, false},
        {"100 of every kind mixed",
         {{failureKind::unknownExtension, 30},
          {failureKind::missingFile, 30},
          {failureKind::playlistThrows, 30},
          {failureKind::brokenFlac, 5},
          {failureKind::brokenWav, 5}},
         true},
        {"99 of every kind mixed",
         {{failureKind::playlistThrows, 40},
          {failureKind::missingFile, 30},
          {failureKind::brokenFlac, 4},
          {failureKind::unknownExtension, 25}},
         false},
    };
    for (const failureCase& c : cases) {
        SCOPED_TRACE(c.what);
        station s;
        const std::string unknown = s.write("track.xyz", "not audio");
        const std::string missing = s.folder().file("gone.mp3");
        const std::string brokenFlac = s.write("broken.flac", std::string("fLaC") + std::string(64, '\x7f'));
        const std::string brokenWav = s.write("broken.wav", "RIFF\x24\0\0\0WAVEdata\0\0\0\0");
        const std::string good = s.wav("good.wav", 0.1);

        std::vector<scriptedPlaylist::step> script;
        int count = 0;
        for (const auto& [kind, n] : c.failures)
            for (int i = 0; i < n; ++i, ++count) {
                switch (kind) {
                case failureKind::unknownExtension: script.push_back({unknown, {}, ""}); break;
                case failureKind::missingFile: script.push_back({missing, {}, ""}); break;
                case failureKind::playlistThrows: script.push_back({"", {}, "command failed " + std::to_string(i)}); break;
                case failureKind::brokenFlac: script.push_back({brokenFlac, {}, ""}); break;
                case failureKind::brokenWav: script.push_back({brokenWav, {}, ""}); break;
                }
            }
        script.push_back({good, {}, ""});
        scriptedPlaylist playlist(script, nullptr);
        s.start(playlist.access());
        if (c.stops) {
            ASSERT_TRUE(testSupport::waitUntil([] { return stopRequested(); }, 60s));
            s.stop();
            EXPECT_EQ(s.log().count('E', "[DECODE] Too many consecutive file errors, bailing out."), 1);
            EXPECT_EQ(s.log().countPrefix("[DECODE] Next file is " + good), 0);
        } else {
            ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() > script.size(); }, 60s));
            EXPECT_FALSE(stopRequested());
            s.stop();
            EXPECT_EQ(s.log().count('E', "[DECODE] Too many consecutive file errors, bailing out."), 0);
            EXPECT_EQ(s.log().count('I', "[DECODE] good.wav::" + std::to_string(pcmBytes(0.1)) + "::0.1"), 1);
        }
        for (const auto& [kind, n] : c.failures) {
            if (kind == failureKind::unknownExtension) {
                EXPECT_EQ(s.log().count('E', "[DECODE] Error. No decoder for " + unknown + ", skipped"), n);
            } else if (kind == failureKind::missingFile) {
                EXPECT_EQ(s.log().count('E', "[DECODE] Error opening " + missing + ", skipped"), n);
            } else if (kind == failureKind::playlistThrows) {
                EXPECT_EQ(s.log().countPrefix("[DECODE] command failed "), n);
            }
        }
    }
}

TEST(decodeThread, filesThatFailToStartLeaveNoDescriptorOpen)
{
    station s;
    const std::vector<std::string> broken = {
        // the FLAC decoder owns its file and has closed it when its start fails
        s.write("bad.flac", std::string("fLaC") + std::string(64, '\x7f')),
        s.write("cut.flac", "fLaC\x00\x00\x00\x22"),
        // the others leave it to the decode thread
        s.write("bad.wav", "RIFF\x24\0\0\0WAVEfmt \x02\0\0\0"),
        s.write("bad.ogg", "OggS but nothing after it"),
    };
    const std::string good = s.wav("good.wav", 0.1);
    std::vector<scriptedPlaylist::step> script;
    for (int round = 0; round < 3; ++round)
        for (const std::string& b : broken)
            script.push_back({b, {}, ""});
    script.push_back({good, {}, ""});
    scriptedPlaylist playlist(script, nullptr);

    const int before = decodeTest::openDescriptorCount();
    s.start(playlist.access());
    ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() > script.size(); }, 60s));
    EXPECT_FALSE(stopRequested());
    s.stop();
    EXPECT_EQ(decodeTest::openDescriptorCount(), before);
    // every broken file was reported once per round (the decoder's own text after the tag); the empty
    // playlist after the script may or may not have been reported before the stop
    int reported = 0;
    std::string lines;
    for (const std::string& line : s.log().ofType('E'))
        if (line.rfind("[DECODE] ", 0) == 0 && line != "[DECODE] Playlist has run dry") {
            ++reported;
            lines += line + "\n";
        }
    EXPECT_EQ(reported, 3 * static_cast<int>(broken.size())) << lines;
    EXPECT_EQ(s.log().count('I', "[DECODE] good.wav::" + std::to_string(pcmBytes(0.1)) + "::0.1"), 1);
}

} // namespace
