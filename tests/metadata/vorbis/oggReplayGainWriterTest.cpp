/*
 * Puts a gain comment into real Ogg files and checks, with outside command-line tools, that it
 * arrives and that the rest of the file is kept. The fixture encodes two short Vorbis files, which
 * the tests use alone, joined end to end, interleaved or damaged. The writer edits in place, so a
 * test must take its audio hash, raw bytes or vendor line before the call and compare afterwards.
 * Input that has to be refused must raise a std::runtime_error with an exact text and leave the
 * same bytes on disk.
 */
#include <gtest/gtest.h>

#include <string>

#include "metadata/vorbis/oggReplayGainWriter.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

using testSupport::quoted;
using testSupport::run;
using testSupport::runShell;
using testSupport::tempFolder;

namespace {

class oggFixtures {
public:
    oggFixtures()
    {
        // Repeatable mode gives the same noise on each run. Noise also compresses badly, which
        // helps the encoded file pass the 20000-byte minimum the damage test asserts.
        run("sox -R -n -r 44100 -c 2 -b 16 " + quoted(folder.file("a.wav")) + " synth 3 pinknoise vol 0.3");
        run("sox -R -n -r 44100 -c 2 -b 16 " + quoted(folder.file("b.wav")) + " synth 2 sine 440 vol 0.3");
        // Fixed, different serial numbers keep the two streams apart when they share one file, and
        // let a test extract either one by number.
        run("oggenc -Q -s 1111 -c TITLE=First -c ARTIST=Someone -o " + quoted(first()) + " " + quoted(folder.file("a.wav")));
        run("oggenc -Q -s 2222 -c TITLE=Second -o " + quoted(second()) + " " + quoted(folder.file("b.wav")));
    }
    std::string first() const { return folder.file("a.ogg"); }
    std::string second() const { return folder.file("b.ogg"); }
    tempFolder folder;
};

// Hashes the decoded samples, not the file, so rewritten header pages do not count as a change.
// The stream argument counts audio streams from 0.
std::string audioHash(const std::string& path, int stream)
{
    return run("ffmpeg -v error -i " + quoted(path) + " -map 0:a:" + std::to_string(stream) + " -f md5 -");
}

// The listing has one NAME=value line per comment in stored order, so comparing it checks the
// order too.
std::string comments(const std::string& path)
{
    return run("vorbiscomment -l " + quoted(path));
}

} // namespace

TEST(OggReplayGainWriter, PlainFileGetsTheCommentAfterItsOwn) {
    oggFixtures files;
    const std::string path = files.first();
    const std::string pcm = audioHash(path, 0);
    const std::string vendor = run("ogginfo " + quoted(path) + " | grep -i vendor");
    OGG_addReplayGain(path, "-2.5 db");
    EXPECT_EQ(comments(path), "TITLE=First\nARTIST=Someone\nREPLAYGAIN_TRACK_GAIN=-2.5 db\n");
    EXPECT_EQ(run("ogginfo " + quoted(path) + " | grep -i vendor"), vendor);
    run("oggz-validate " + quoted(path));
    EXPECT_EQ(audioHash(path, 0), pcm);
    // The whole folder listing is compared, so a leftover work file of whatever name makes it
    // differ.
    EXPECT_EQ(run("ls " + quoted(files.folder.path())), "a.ogg\na.wav\nb.ogg\nb.wav\n") << "a temporary stayed";
}

TEST(OggReplayGainWriter, ChainedFileChangesOnlyTheFirstStream) {
    oggFixtures files;
    const std::string path = files.folder.file("chained.ogg");
    // Ogg lets one logical stream follow another, so plain concatenation gives a valid chained
    // file as long as the serial numbers differ.
    run("cat " + quoted(files.first()) + " " + quoted(files.second()) + " > " + quoted(path));
    const std::string second = testSupport::readFile(files.second());
    const std::string pcm = audioHash(path, 0);
    OGG_addReplayGain(path, "-2.5 db");
    const std::string after = testSupport::readFile(path);
    // Must stop the test here: with a shorter result the unsigned subtraction below would wrap
    // around and substr would throw.
    ASSERT_GT(after.size(), second.size());
    // The first stream may grow, so the second is located by counting back from the end.
    EXPECT_EQ(after.substr(after.size() - second.size()), second) << "the second stream changed";
    EXPECT_EQ(run("vorbiscomment -l " + quoted(path) + " | head -3"),
              "TITLE=First\nARTIST=Someone\nREPLAYGAIN_TRACK_GAIN=-2.5 db\n");
    EXPECT_EQ(audioHash(path, 0), pcm);
}

TEST(OggReplayGainWriter, MultiplexedStreamsKeepTheirAudio) {
    oggFixtures files;
    const std::string path = files.folder.file("muxed.ogg");
    run("oggz-merge -o " + quoted(path) + " " + quoted(files.first()) + " " + quoted(files.second()) + " 2>/dev/null");
    // the stream whose comment changes, and the other one, each on its own
    auto rip = [&](const char* serial, const char* name) {
        const std::string out = files.folder.file(name);
        // Both names are ripped twice, before and after the edit. Removing the old output first
        // keeps a stale copy from passing as the new one.
        run("rm -f " + quoted(out) + " && oggz-rip -s " + serial + " -o " + quoted(out) + " " + quoted(path));
        return out;
    };
    // The bytes are read into memory at once, since the later rip writes to the same file name.
    const std::string otherBefore = testSupport::readFile(rip("1111", "other.ogg"));
    const std::string pcmBefore = audioHash(rip("2222", "tagged.ogg"), 0);
    OGG_addReplayGain(path, "-2.5 db");
    // no oggz-validate here: this merger already places a data page before the second stream's start
    EXPECT_EQ(testSupport::readFile(rip("1111", "other.ogg")), otherBefore) << "the other stream changed";
    const std::string tagged = rip("2222", "tagged.ogg");
    EXPECT_EQ(audioHash(tagged, 0), pcmBefore);
    EXPECT_EQ(comments(tagged), "TITLE=Second\nREPLAYGAIN_TRACK_GAIN=-2.5 db\n");
}

// Input the editor would have to drop bytes of, or cannot read at all: refused, the file unchanged.
TEST(OggReplayGainWriter, DamagedOrForeignInputIsRefusedUnchanged) {
    oggFixtures files;
    const std::string good = testSupport::readFile(files.first());
    // Makes sure that the middle byte and the 100-byte cut below fall well behind the headers.
    ASSERT_GT(good.size(), 20000u);
    std::string damagedInside = good;
    // XOR with a nonzero value changes the byte whatever it held before.
    damagedInside[good.size() / 2] ^= 0x5A; // breaks one audio page's checksum
    std::string junkInFront = std::string(700, 'J') + good;
    struct row {
        const char* name;
        std::string content;
        const char* failure;
    };
    // The first four rows still contain a readable stream and share one message. Pure junk fails
    // on opening, and its length decides the text: 100 bytes count as truncated, 50000 as not Ogg.
    const row rows[] = {
        {"a damaged page inside", damagedInside, "OGG_addReplayGain input is damaged; file not changed"},
        {"junk at the end", good + std::string(3000, 'J'), "OGG_addReplayGain input is damaged; file not changed"},
        {"junk in front", junkInFront, "OGG_addReplayGain input is damaged; file not changed"},
        {"a torn last page", good.substr(0, good.size() - 100), "OGG_addReplayGain input is damaged; file not changed"},
        {"only junk", std::string(100, 'J'), "OGG_addReplayGain vcedit_open() Input truncated or empty."},
        {"many blocks of junk", std::string(50000, 'J'), "OGG_addReplayGain vcedit_open() Input is not an Ogg bitstream."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = files.folder.write("t.ogg", r.content);
        try {
            OGG_addReplayGain(path, "-2.5 db");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& failure) {
            EXPECT_EQ(std::string(failure.what()), r.failure);
        }
        EXPECT_EQ(testSupport::readFile(path), r.content);
        // grep -c prints 0 but exits with status 1 when nothing matches; "|| true" keeps that from
        // looking like a failed command.
        EXPECT_EQ(run("ls " + quoted(files.folder.path()) + " | grep -c _vdl_tmp_ || true"), "0\n");
    }
}

TEST(OggReplayGainWriter, AStreamThatIsNotVorbisIsRefused) {
    oggFixtures files;
    const std::string flacOgg = files.folder.file("f.oga");
    // The container is proper Ogg and only the codec differs, so this reaches another refusal than
    // the junk rows do.
    run("flac -s --ogg -o " + quoted(flacOgg) + " " + quoted(files.folder.file("b.wav")));
    const std::string before = testSupport::readFile(flacOgg);
    try {
        OGG_addReplayGain(flacOgg, "-2.5 db");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "OGG_addReplayGain vcedit_open() Ogg bitstream does not contain a supported data-type.");
    }
    EXPECT_EQ(testSupport::readFile(flacOgg), before);
}
