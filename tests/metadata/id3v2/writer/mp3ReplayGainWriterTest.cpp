/*
 * Builds small MP3 files byte by byte, lets addReplayGain put a gain frame into them and checks
 * what is then on disk. A table of tag layouts around the same encoded audio covers accepted and
 * refused files, and a second test feeds corrupt tags. A written file is read back through
 * readID3V2 and through mutagen, so the tests need sox, lame and a python3 that has mutagen.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "metadata/core/frameIds.h"
#include "metadata/core/metadata.h"
#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/id3v2/tagReader.h"
#include "metadata/id3v2/writer/mp3ReplayGainWriter.h"
#include "tests/metadata/id3v2/tagBytes.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

using namespace tagBytes;
using testSupport::quoted;
using testSupport::run;
using testSupport::tempFolder;

namespace {

// These 8 characters make the whole gain frame 10 + 1 + 21 + 1 + 8 + 1 = 42 bytes long.
const std::string gainText = "-5.18 db";
// header, "replaygain_track_gain", its zero, the gain and its zero, after the encoding byte
const std::size_t gainFrameSize = 10 + 1 + 21 + 1 + gainText.size() + 1;

// Version 4 stores a frame size syncsafe, seven bits to a byte, and version 3 as plain big-endian.
// The size leaves out the ten header bytes: "Song" with its encoding byte gives 5, in a frame of
// 15 bytes.
bytes textFrame(const std::string& id, const std::string& text, unsigned major)
{
    const bytes body = bytes{0} + B(text);
    return B(id) + (major == 4 ? syncsafe(body.size()) : be32(body.size())) + bytes{0, 0} + body;
}

// The size in the tag header covers frames and padding but not the header itself: a 15-byte frame
// with 1000 bytes of padding gives 1015, stored syncsafe as 0, 0, 7, 0x77.
bytes tagOf(unsigned major, unsigned flags, const bytes& frames, std::size_t padding)
{
    return bytes{'I', 'D', '3', static_cast<unsigned char>(major), 0, static_cast<unsigned char>(flags)} +
           syncsafe(frames.size() + padding) + frames + bytes(padding, 0);
}

// An ID3v1 tag is 128 bytes at the end of a file, here "TAG" and 125 more with the title first.
// The copy checks no length, so the title must fit the field.
bytes id3v1(const std::string& title)
{
    bytes tag = B("TAG");
    bytes field(125, 0);
    std::copy(title.begin(), title.end(), field.begin());
    field[124] = 0;
    return tag + field;
}

// Offset of the first audio byte; 0 when the file does not start with a tag.
std::uint64_t tagLength(const bytes& file)
{
    if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3')
        return 0;
    return 10 + readSyncsafe32(file.data() + 6);
}

} // namespace

// Each row: a tag layout in front of the same audio. A written file must hold the new frame as the
// reader and an independent reader see it, keep its tag version and every audio byte.
TEST(Mp3ReplayGainWriter, AddsTheGainFrameAndKeepsTheAudio) {
    tempFolder folder;
    run("sox -R -n -r 44100 -c 2 " + quoted(folder.file("src.wav")) + " synth 1 sine 440 vol 0.3");
    run("lame --quiet -t " + quoted(folder.file("src.wav")) + " " + quoted(folder.file("audio.mp3")));
    const bytes audio = testSupport::readBytes(folder.file("audio.mp3"));
    ASSERT_GT(audio.size(), 1000u);
    const bytes title3 = textFrame("TIT2", "Song", 3);

    struct row {
        const char* name;
        bytes head;
        bytes tail;
        unsigned expectMajor; // 0: refused, the file unchanged
        bool sameLength;
        const char* title; // expected TIT2 after writing, or the refusal after the path-less text
    };
    // The new frame needs 42 bytes: padding of 1000 or exactly 42 takes it at the same file
    // length, while 10 or none makes the file grow. In the ID3v1 rows a lone 0xE9 is expected back
    // as the UTF-8 pair C3 A9, but bytes that already form UTF-8 come back unchanged. A size byte
    // of 0x80 is refused because syncsafe bytes keep their top bit clear.
    const row rows[] = {
        {"padding 1000", tagOf(3, 0, title3, 1000), {}, 3, true, "Song"},
        {"padding exactly the frame", tagOf(3, 0, title3, gainFrameSize), {}, 3, true, "Song"},
        {"no padding", tagOf(3, 0, title3, 0), {}, 3, false, "Song"},
        {"padding 10", tagOf(3, 0, title3, 10), {}, 3, false, "Song"},
        {"version 4", tagOf(4, 0, textFrame("TIT2", "Song", 4), 1000), {}, 4, true, "Song"},
        {"version 4 no padding", tagOf(4, 0, textFrame("TIT2", "Song", 4), 0), {}, 4, false, "Song"},
        {"ID3v1 only", {}, id3v1("Caf\xe9 au lait"), 3, false, "Caf\xc3\xa9 au lait"},
        {"ID3v1 only UTF-8 beyond Latin-1", {}, id3v1("\xd0\x9c\xd0\xb8\xd1\x80"), 3, false,
         "\xd0\x9c\xd0\xb8\xd1\x80"},
        {"no tag", {}, {}, 3, false, ""},
        {"version 2", tagOf(2, 0, B("TT2") + bytes{0, 0, 5, 0} + B("Song"), 100), {}, 0, true, " version 2 not supported"},
        {"version 4 with a footer", tagOf(4, 0x10, textFrame("TIT2", "Song", 4), 100) + B("3DI") + bytes(7, 0), {},
         0, true, " unsupported ID3v2 header in file "},
        {"size byte of 0x80", bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0} + bytes(128, 0), {}, 0, true,
         " unsupported ID3v2 header in file "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = folder.file("t.mp3");
        const bytes before = r.head + audio + r.tail;
        testSupport::writeFile(path, before);
        if (r.expectMajor == 0) {
            try {
                addReplayGain(path, gainText);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& failure) {
                // A refusal text that ends in a space is followed by the path in the real message;
                // the version 2 text ends in a letter and stands alone.
                const std::string text = r.title;
                EXPECT_EQ(std::string(failure.what()),
                          "addReplayGain" + text + (text.back() == ' ' ? path : std::string()));
            }
            EXPECT_EQ(testSupport::readBytes(path), before) << "a refused file changed";
            continue;
        }
        addReplayGain(path, gainText);
        const bytes after = testSupport::readBytes(path);
        EXPECT_EQ(after.size() == before.size(), r.sameLength) << after.size() << " " << before.size();
        ASSERT_GE(after.size(), 10u);
        EXPECT_EQ(after[3], r.expectMajor);
        const std::uint64_t tag = tagLength(after);
        // Keeps the iterators of the next comparison inside the file even when the tag states a
        // wrong size.
        ASSERT_LE(tag + audio.size() + r.tail.size(), after.size());
        EXPECT_EQ(bytes(after.begin() + tag, after.begin() + tag + audio.size() + r.tail.size()), audio + r.tail)
            << "audio bytes moved or changed";

        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        metadata md;
        std::uint32_t size = 0, offset = 0;
        EXPECT_TRUE(readID3V2(path, file, size, offset, md));
        std::fclose(file);
        double gain = 0;
        EXPECT_TRUE(md.getReplayGain(gain));
        EXPECT_DOUBLE_EQ(gain, -5.18);
        EXPECT_EQ(md.getText(ID3V2::TIT2()).toStdString(), r.title);

        // Prints version, gain and title on one line. Without a title the last field is empty, so
        // the line still ends in a space, as the expected string does.
        const std::string seen = run(
            "/usr/bin/python3 -c 'import sys, mutagen.id3 as m; t = m.ID3(sys.argv[1]); "
            "print(t.version[1], t[\"TXXX:replaygain_track_gain\"].text[0], t[\"TIT2\"].text[0] if \"TIT2\" in t "
            "else \"\")' " + quoted(path));
        EXPECT_EQ(seen, std::to_string(r.expectMajor) + " " + gainText + " " + r.title + "\n");
    }
}

TEST(Mp3ReplayGainWriter, ACorruptTagIsRefusedUnchanged) {
    tempFolder folder;
    const std::string path = folder.file("t.mp3");
    // In the first case the frame claims 500 bytes inside a tag of 15 + 20 = 35. In the last, the
    // size bytes 0, 0, 1, 0 mean 128 while 50 bytes follow.
    const bytes cases[] = {
        // the frame claims more bytes than the tag holds
        tagOf(3, 0, B("TIT2") + be32(500) + bytes{0, 0, 0} + B("Song"), 20) + bytes(200, 0x55),
        // the file ends inside the tag header
        bytes{'I', 'D', '3', 3, 0xFB, 0, 0},
        // the tag is longer than the file
        bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0} + bytes(50, 0),
    };
    for (const bytes& before : cases) {
        testSupport::writeFile(path, before);
        EXPECT_THROW(addReplayGain(path, gainText), std::runtime_error);
        EXPECT_EQ(testSupport::readBytes(path), before);
        EXPECT_EQ(run("ls " + quoted(folder.path())), "t.mp3\n") << "a temporary stayed";
    }
}
