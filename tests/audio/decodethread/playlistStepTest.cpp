/*
 * Runs the decode thread against scripted playlists and checks what it plays, logs and does when
 * files fail. A test makes a station and its files, turns them into playlist steps, starts the
 * thread with that playlist's access, waits and then stops it before reading the results. The
 * usual wait is for one request more than the script has steps, because the request after a file
 * proves that the thread is done with it. Those requests also carry the measurements: their times,
 * the bytes the encoder had by then and the stored title. The skip-to-next flag, the stop flag and
 * the time multiplier are shared by the whole process, so a value left behind would reach the next
 * test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/util/clock.h"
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
    // File i is measured between requests i and i + 1, so n sizes need n + 1 requests. With
    // receivedBefore at 0, 100 and 350 the sizes are 100 and 250. With fewer requests the result
    // is shorter, not padded, which is why callers check its size before indexing.
    std::vector<uint64_t> sizes;
    for (std::size_t i = 0; i < files && i + 1 < requests.size(); ++i)
        sizes.push_back(requests[i + 1].receivedBefore - requests[i].receivedBefore);
    return sizes;
}

// The larger value comes first because the type is unsigned: 3 - 5 would wrap to a huge number
// instead of giving 2.
uint64_t difference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

TEST(decodeThread, playsFilesOfMixedFormatsInOrderWithTheirTitles)
{
    station s;
    struct file {
        std::string path;
        double seconds;
        // Zero demands the exact byte count, which the lossless WAV and FLAC files must meet.
        uint64_t tolerance; // bytes; lossy formats may differ by a frame of padding
    };
    const std::vector<file> files = {
        {s.wav("first.wav", 0.2), 0.2, 0},
        {s.mp3("second.MP3", 0.5), 0.5, 2 * 4608},
        {s.flac("third.flac", 0.8), 0.8, 0},
        {s.ogg("fourth.ogg", 1.1), 1.1, 4096},
    };
    // Tags only the FLAC file, so that its metadata title can be told from the stored title, which
    // is expected to be the path even for this file.
    testSupport::run("metaflac --set-tag=TITLE=Third --set-tag=ARTIST=Band " + testSupport::quoted(files[2].path));

    std::vector<scriptedPlaylist::step> script;
    for (std::size_t i = 0; i < files.size(); ++i) {
        scriptedPlaylist::step st;
        st.path = files[i].path;
        // Each step announces all files still to come. The last one announces none, and its
        // expected XML is then a bare extension element.
        for (std::size_t j = i + 1; j < files.size(); ++j)
            st.next.push_back(files[j].path);
        script.push_back(st);
    }
    recordingEncoder encoder;
    scriptedPlaylist playlist(script, &encoder);
    s.start(playlist.access());
    // Four files need a fifth request: without it the last file would have neither a size nor a
    // stored title to check.
    ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() > files.size(); }, 60s));
    s.stop();

    const auto requests = playlist.requests();
    const std::vector<uint64_t> sizes = bytesPerFile(requests, files.size());
    ASSERT_EQ(sizes.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The encoder's byte count shows that the whole file was decoded, and that nothing was
        // lost or added where one format follows another.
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
    // Request 3 follows the file at index 2, the tagged FLAC, so this is where its metadata shows
    // up.
    EXPECT_EQ(requests[3].storedTitle.trackMetadata.getText(ID3V2::TIT2()).toStdString(), "Third");

    std::vector<std::string> opened;
    // The prefix is 22 characters long, so substr(22) leaves just the path. Comparing the whole
    // list checks the order as well as that no file was opened twice.
    for (const std::string& line : s.log().ofType('I'))
        if (line.rfind("[DECODE] Next file is ", 0) == 0)
            opened.push_back(line.substr(22));
    std::vector<std::string> expected;
    for (const file& f : files)
        expected.push_back(f.path);
    EXPECT_EQ(opened, expected);
    // The number in the middle of this line is a byte count for WAV but a quarter of that for
    // FLAC, hence the division by 4 in the next check.
    EXPECT_EQ(s.log().count('I', "[DECODE] first.wav::" + std::to_string(pcmBytes(0.2)) + "::0.2"), 1);
    EXPECT_EQ(s.log().count('I', "[DECODE] third.flac::" + std::to_string(pcmBytes(0.8) / 4) + "::0.8"), 1);
    EXPECT_EQ(s.log().count('I', "[DECODE] Exiting decoder thread"), 1);
}

// The skip request is raised from inside the encoder's first block, so it arrives while the long
// file is certainly playing. The three-second file must then be cut short and the next one played
// whole.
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
    // Allows one block beyond the one that raised the request, as that block may already be on its
    // way.
    EXPECT_LE(sizes[0], 2u * 4096u);
    EXPECT_EQ(sizes[1], pcmBytes(0.25));
    // The thread has to clear the flag when it acts on it. Left set, it would cut the following
    // file short too.
    EXPECT_EQ(nextTrackRequested.load(), 0);
}

// Tries that fail come quickly in these tests: ten at once, then a few milliseconds apart.
const failureBackoff::schedule quickRetries{10, std::chrono::milliseconds(1), std::chrono::milliseconds(2)};

// How often a failure was reported: lines of exactly that text, and the repeats the repeated-failure
// log held back and told in one line.
int reported(testSupport::channelCapture& log, const std::string& text)
{
    int total = 0;
    for (const std::string& line : log.ofType('E')) {
        if (line == text) {
            ++total;
        } else if (line.rfind(text + " (repeated ", 0) == 0) {
            // Offset 10 lands on the space before the number, which atoi skips. One plain line
            // followed by one that says "(repeated 19" gives 1 + 19 = 20.
            total += std::atoi(line.c_str() + text.size() + 10);
        }
    }
    return total;
}

// One try to find something to play.
enum class tryKind { unknownExtension, missingFile, playlistThrows, brokenFlac, brokenWav, emptyMp3, noSamplesWav,
                     folder, plays };

// The pairs are played in order, each kind as many times as its number says. If stops is true, the
// thread must give up before it reaches the good file that ends every script.
struct failureCase {
    const char* what;
    std::vector<std::pair<tryKind, int>> tries;
    bool stops;
};

// Pins the limit from both sides: the 100th failure in a row ends the run and the 99th does not,
// whatever the mix of causes. Only an unbroken row counts: 60 failures, a file that plays and 60
// more make 120 failures, but no row longer than 60.
TEST(decodeThread, moreThan99FailuresInARowEndTheRunWithAFailureStatus)
{
    const std::vector<failureCase> cases = {
        {"100 unknown extensions", {{tryKind::unknownExtension, 100}}, true},
        {"99 unknown extensions", {{tryKind::unknownExtension, 99}}, false},
        {"100 of every kind mixed",
         {{tryKind::unknownExtension, 20},
          {tryKind::missingFile, 20},
          {tryKind::playlistThrows, 20},
          {tryKind::brokenFlac, 5},
          {tryKind::brokenWav, 5},
          {tryKind::emptyMp3, 10},
          {tryKind::noSamplesWav, 10},
          {tryKind::folder, 10}},
         true},
        {"99 of every kind mixed",
         {{tryKind::playlistThrows, 40},
          {tryKind::missingFile, 30},
          {tryKind::brokenFlac, 4},
          {tryKind::emptyMp3, 5},
          {tryKind::unknownExtension, 20}},
         false},
        // each of these files opens and starts: every one is a request of its own
        {"100 files that give no audio", {{tryKind::emptyMp3, 50}, {tryKind::noSamplesWav, 50}}, true},
        {"a file that plays ends the run of failures",
         {{tryKind::emptyMp3, 60}, {tryKind::plays, 1}, {tryKind::emptyMp3, 60}},
         false},
    };
    for (const failureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh station for each case: the counts below expect only this case's log lines, and
        // the stop state must be clear again after a case that ended in a fatal stop.
        station s;
        const std::string unknown = s.write("track.xyz", "not audio");
        const std::string missing = s.folder().file("gone.mp3");
        const std::string brokenFlac = s.write("broken.flac", std::string("fLaC") + std::string(64, '\x7f'));
        const std::string brokenWav = s.write("broken.wav", "RIFF\x24\0\0\0WAVEdata\0\0\0\0");
        const std::string emptyMp3 = s.write("empty.mp3", "");
        // The length is given because the text contains zero bytes, and a string built from the
        // pointer alone would end at the first of them. The data chunk has size 0, so the file
        // opens normally and then yields nothing.
        const std::string noSamples = s.write("silent.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0"
                                                                        "\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0"
                                                                        "data\0\0\0\0", 44));
        // A folder with a known audio extension, so that it is turned down for not being a regular
        // file and not for lack of a decoder.
        const std::string folder = s.folder().file("album.flac");
        testSupport::run("mkdir " + testSupport::quoted(folder));
        // Two files that play, under different names: the log must show whether the final one was
        // reached, whatever happened in the middle.
        const std::string middle = s.wav("middle.wav", 0.1);
        const std::string good = s.wav("good.wav", 0.1);

        std::vector<scriptedPlaylist::step> script;
        for (const auto& [kind, n] : c.tries)
            for (int i = 0; i < n; ++i) {
                switch (kind) {
                case tryKind::unknownExtension: script.push_back({unknown, {}, ""}); break;
                case tryKind::missingFile: script.push_back({missing, {}, ""}); break;
                // The number makes every message different, so each throw gets a line of its own
                // and the check below can count by prefix instead of adding up repeats.
                case tryKind::playlistThrows: script.push_back({"", {}, "command failed " + std::to_string(i)}); break;
                case tryKind::brokenFlac: script.push_back({brokenFlac, {}, ""}); break;
                case tryKind::brokenWav: script.push_back({brokenWav, {}, ""}); break;
                case tryKind::emptyMp3: script.push_back({emptyMp3, {}, ""}); break;
                case tryKind::noSamplesWav: script.push_back({noSamples, {}, ""}); break;
                case tryKind::folder: script.push_back({folder, {}, ""}); break;
                case tryKind::plays: script.push_back({middle, {}, ""}); break;
                }
            }
        // The good file shows which way the case went. After 99 failures it is step 100 and must
        // play; after 100 it must never be opened.
        script.push_back({good, {}, ""});
        scriptedPlaylist playlist(script, nullptr);
        s.start(playlist.access(), quickRetries);
        if (c.stops) {
            ASSERT_TRUE(testSupport::waitUntil([] { return stopRequested(); }, 60s));
            s.stop();
            EXPECT_EQ(s.log().count('E', "[DECODE] Too many consecutive file errors, bailing out."), 1);
            EXPECT_EQ(s.log().countPrefix("[DECODE] Next file is " + good), 0);
            EXPECT_EQ(fatalStopThread(), "decode");
        } else {
            ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() > script.size(); }, 60s));
            // Looked at before s.stop(), so that the answer reflects the thread's own decision and
            // not the stop ordered by the test.
            EXPECT_FALSE(stopRequested());
            s.stop();
            EXPECT_EQ(s.log().count('E', "[DECODE] Too many consecutive file errors, bailing out."), 0);
            EXPECT_EQ(s.log().count('I', "[DECODE] good.wav::" + std::to_string(pcmBytes(0.1)) + "::0.1"), 1);
            EXPECT_EQ(fatalStopThread(), "");
        }
        // A kind can occur more than once in a case, and the log cannot tell the groups apart: 60
        // and 60 empty MP3s are expected as 120 reports.
        std::map<tryKind, int> tried;
        for (const auto& [kind, n] : c.tries)
            tried[kind] += n;
        // Kinds without an entry here, such as the broken FLAC and WAV files, count towards the
        // limit but their texts are not compared.
        const std::map<tryKind, std::string> lines = {
            {tryKind::unknownExtension, "[DECODE] Error. No decoder for " + unknown + ", skipped"},
            {tryKind::missingFile, "[DECODE] Error opening " + missing + ", skipped"},
            {tryKind::emptyMp3, "[DECODE] " + emptyMp3 + " gave no audio, skipped"},
            {tryKind::noSamplesWav, "[DECODE] " + noSamples + " gave no audio, skipped"},
            {tryKind::folder, "[DECODE] " + folder + " is not a regular file, skipped"},
        };
        for (const auto& [kind, n] : tried) {
            if (kind == tryKind::playlistThrows) {
                EXPECT_EQ(s.log().countPrefix("[DECODE] command failed "), n);
            } else if (lines.count(kind)) {
                // Goes through reported() because identical failures in quick succession may be
                // folded into one line with a number.
                EXPECT_EQ(reported(s.log(), lines.at(kind)), n) << lines.at(kind);
            }
        }
    }
}

TEST(decodeThread, triesThatKeepFailingAreSpacedOutUpToTheLongestWait)
{
    station s;
    const std::string empty = s.write("empty.mp3", "");
    const std::string good = s.wav("good.wav", 0.1);
    std::vector<scriptedPlaylist::step> script(7, {empty, {}, ""});
    script.push_back({good, {}, ""});
    script.push_back({empty, {}, ""});
    script.push_back({empty, {}, ""});
    scriptedPlaylist playlist(script, nullptr);
    // Three quick tries, then a first wait of 150 ms and a longest wait of 400 ms: long enough to
    // measure, short enough for a test.
    s.start(playlist.access(), {3, std::chrono::milliseconds(150), std::chrono::milliseconds(400)});
    ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() > script.size(); }, 60s));
    s.stop();

    const auto requests = playlist.requests();
    // Time from request i to the next one, so gap(i) contains the wait after failure i + 1.
    const auto gap = [&](std::size_t i) {
        return std::chrono::duration<double>(requests[i + 1].at - requests[i].at).count();
    };
    // after the third failure in a row: 150 ms, then doubled, then no more than the longest wait
    const double least[] = {0, 0, 0.15, 0.3, 0.4, 0.4, 0.4};
    // Starts at 2, the third failure, since no wait is due before it. The fifth would double to
    // 600 ms and is held at 400.
    for (std::size_t i = 2; i < 7; ++i) {
        EXPECT_GE(gap(i), least[i]) << "after failure " << i + 1;
        // The extra second absorbs a busy machine and still catches a missing cap: by the seventh
        // failure, unchecked doubling would have reached 2.4 s, above the 1.4 s allowed here.
        EXPECT_LT(gap(i), least[i] + 1.0) << "after failure " << i + 1;
    }
    // the file that played ended the run: the failures after it are tried again at once
    EXPECT_LT(gap(8), 0.15);
}

// All three names have extensions that a decoder exists for, so only the kind of file can rule
// them out. Reading them would hang the thread: a pipe without a writer blocks on opening, and
// /dev/zero never ends.
TEST(decodeThread, aFifoADeviceAndAFolderAreSkippedWithOneLineEach)
{
    station s;
    const std::string fifo = s.folder().file("pipe.wav");
    const std::string zero = s.folder().file("zero.flac");
    const std::string folder = s.folder().file("album.mp3");
    testSupport::run("mkfifo " + testSupport::quoted(fifo) + " && ln -s /dev/zero " + testSupport::quoted(zero) +
                     " && mkdir " + testSupport::quoted(folder));
    const std::string good = s.wav("good.wav", 0.1);
    scriptedPlaylist playlist({{fifo, {}, ""}, {zero, {}, ""}, {folder, {}, ""}, {good, {}, ""}}, nullptr);
    s.start(playlist.access());
    ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() > 4; }, 60s));
    s.stop();
    for (const std::string& path : {fifo, zero, folder})
        EXPECT_EQ(s.log().count('E', "[DECODE] " + path + " is not a regular file, skipped"), 1) << path;
    EXPECT_EQ(s.log().count('I', "[DECODE] good.wav::" + std::to_string(pcmBytes(0.1)) + "::0.1"), 1);
}

// With no encoder to set the pace, the thread must spend the playing time itself, measured on a
// clock that can be sped up. At multiplier 5 a one-second file should take about 0.2 s of real
// time. The upper bounds are loose to allow for a loaded machine.
TEST(decodeThread, withoutAnEncoderAFileTakesItsPlayingTimeOnTheProcessClock)
{
    const struct {
        int64_t multiplier;
        double least;
        double most;
    } table[] = {
        {1, 0.9, 3.0},
        {5, 0.15, 0.6},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.multiplier);
        station s;
        const std::string track = s.wav("track.wav", 1.0);
        scriptedPlaylist playlist({{track, {}, ""}}, nullptr);
        setTimeMultiplier(row.multiplier);
        s.start(playlist.access());
        // The result is kept and asserted only after the multiplier is back at 1, because a
        // failing ASSERT leaves the test at once and would let the fast clock leak into later
        // ones.
        const bool played = testSupport::waitUntil([&] { return playlist.requestCount() > 1; }, 60s);
        s.stop();
        setTimeMultiplier(1);
        ASSERT_TRUE(played);
        const auto requests = playlist.requests();
        const double took = std::chrono::duration<double>(requests[1].at - requests[0].at).count();
        EXPECT_GE(took, row.least);
        EXPECT_LE(took, row.most);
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
    // Three rounds of four files make 12 failed starts, well below the limit of 100, so the run
    // goes on to the good file.
    for (int round = 0; round < 3; ++round)
        for (const std::string& b : broken)
            script.push_back({b, {}, ""});
    script.push_back({good, {}, ""});
    scriptedPlaylist playlist(script, nullptr);

    // Counted once the station, files and playlist exist and again after the stop, so that a
    // difference can only come from the run in between.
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

namespace {

// A file name may hold line breaks or terminal escape sequences. Written raw, they could split a
// log line in two or change how a terminal shows it, so each such byte must appear as \x and two
// hex digits, both for a file that plays and for one that fails to open.
TEST(decodeThread, fileNamesInLogLinesShowControlBytesEscaped)
{
    station s;
    const std::string track = s.wav("line\nbreak\x1b[31m.wav", 0.1);
    const std::string missing = s.folder().file("gone\r.mp3");
    scriptedPlaylist playlist({{missing, {}, ""}, {track, {}, ""}}, nullptr);
    s.start(playlist.access());
    ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() > 2; }, 60s));
    s.stop();
    const std::string folder = s.folder().file("");
    EXPECT_EQ(s.log().count('I', "[DECODE] Next file is " + folder + "line\\x0Abreak\\x1B[31m.wav"), 1);
    EXPECT_EQ(s.log().count('I', "[DECODE] line\\x0Abreak\\x1B[31m.wav::" + std::to_string(pcmBytes(0.1)) + "::0.1"), 1);
    EXPECT_EQ(s.log().count('E', "[DECODE] Error opening " + folder + "gone\\x0D.mp3, skipped"), 1);
    // Sweeps every captured information, warning and error line, so that a message not listed
    // above cannot let a raw byte through.
    for (char type : {'I', 'W', 'E'})
        for (const std::string& line : s.log().ofType(type))
            EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
}

} // namespace

namespace {

// Two encoders run at different speeds, and the thread must wait for the slower one before it
// hands out another block. The slow one is not given to the playlist, yet has to end up with the
// same audio.
TEST(decodeThread, aSlowEncoderHoldsTheNextBlockBackFromEveryEncoder)
{
    station s;
    const std::string song = s.wav("song.wav", 0.5);
    // the slow one dawdles at the start of every block; the fast one, at the start of block n, must
    // find that the slow one has taken every byte of the blocks before
    recordingEncoder slow([](uint64_t) { std::this_thread::sleep_for(5ms); });
    std::atomic<int> aheadOfSlow{0};
    std::atomic<uint64_t> blocksSeen{0};
    // The callback needs the byte count of the very encoder it is being passed to, so it goes
    // through a pointer that is filled in after construction. The atomic flag is set last: a
    // thread that sees it true also sees the pointer.
    const recordingEncoder* fastSeen = nullptr;
    std::atomic<bool> fastReady{false};
    recordingEncoder fast([&](uint64_t n) {
        blocksSeen = n + 1;
        // At the start of block 3 the fast encoder holds three blocks. If the slow one holds only
        // two, the thread went on without waiting for it.
        if (fastReady && slow.receivedBytes() < fastSeen->receivedBytes())
            ++aheadOfSlow;
    });
    fastSeen = &fast;
    fastReady = true;
    scriptedPlaylist playlist({{song, {}, ""}}, &fast);
    s.start(playlist.access());
    ASSERT_TRUE(testSupport::waitUntil([&] { return playlist.requestCount() >= 2; }, 60s));
    s.stop();

    // Guards the next check, which would also pass if hardly any blocks had been sent.
    EXPECT_GT(blocksSeen.load(), 10u);
    EXPECT_EQ(aheadOfSlow.load(), 0);
    EXPECT_EQ(fast.receivedBytes(), pcmBytes(0.5));
    // Compares the content, not just the length, so blocks that were swapped or damaged for one
    // encoder would show.
    EXPECT_TRUE(fast.received() == slow.received());
}

} // namespace
