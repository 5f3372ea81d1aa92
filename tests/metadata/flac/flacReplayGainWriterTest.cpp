/*
 * Runs FLAC_addReplayGain on real files and judges the result with flac, metaflac and ffmpeg
 * instead of the writer's own code. The first test records length, inode, vendor and an audio
 * checksum before the call and compares them afterwards, for several metadata layouts. The second
 * gives the writer input it must refuse, and for the small files checks that the bytes are
 * unchanged. Both tests look for leftover temporaries. The files of one test share a folder and a
 * name, so each one has to be removed or overwritten before the next is prepared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "metadata/flac/flacReplayGainWriter.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

using testSupport::quoted;
using testSupport::run;
using testSupport::tempFolder;

// Each row prepares a FLAC file differently; after writing, the file must be valid, decode to the same
// audio, and list the new comment after the ones it had.
TEST(FlacReplayGainWriter, AddsTheCommentAndKeepsTheAudio) {
    tempFolder folder;
    const std::string wav = folder.file("src.wav");
    // -R makes sox produce the same noise on every run.
    run("sox -R -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 2 pinknoise vol 0.3");
    struct row {
        const char* name;
        const char* flacOptions;
        const char* afterEncoding; // metaflac arguments, or empty
        // Also tells how the file must be written: an unchanged length goes with an unchanged
        // inode.
        bool sameLength;
        const char* expectedTags;  // metaflac --export-tags-to=- after writing
        const char* vendor;        // expected vendor, or null to keep the encoder's
    };
    // With 4096 bytes of padding the new comment fits and the length stays; without padding the
    // file has to grow. In the last row the existing gain is not replaced: 1.25 dB stays first and
    // -3.5 db follows it.
    const row rows[] = {
        {"padding enough", "--padding=4096 -T TITLE=Song", "", true,
         "TITLE=Song\nREPLAYGAIN_TRACK_GAIN=-3.5 db\n", nullptr},
        {"no padding", "--no-padding -T TITLE=Song", "", false, "TITLE=Song\nREPLAYGAIN_TRACK_GAIN=-3.5 db\n",
         nullptr},
        {"no comment block", "--no-padding", "--remove --block-type=VORBIS_COMMENT --dont-use-padding", false,
         "REPLAYGAIN_TRACK_GAIN=-3.5 db\n", "vendor=vandrel"},
        {"already tagged", "--padding=4096", "'--set-tag=REPLAYGAIN_TRACK_GAIN=1.25 dB'", true,
         "REPLAYGAIN_TRACK_GAIN=1.25 dB\nREPLAYGAIN_TRACK_GAIN=-3.5 db\n", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = folder.file("t.flac");
        // The old file is removed first because flac does not overwrite an existing output unless
        // forced.
        run("rm -f " + quoted(path) + " && flac -s " + std::string(r.flacOptions) + " -o " + quoted(path) + " " +
            quoted(wav));
        if (*r.afterEncoding)
            run("metaflac " + std::string(r.afterEncoding) + " " + quoted(path));
        // Taken after the metaflac step, since that step may itself rewrite the file or remove the
        // block that holds the vendor.
        const std::string vendorBefore = run("metaflac --show-vendor-tag " + quoted(path));
        const std::string pcmBefore = run("ffmpeg -v error -i " + quoted(path) + " -f md5 -");
        const std::size_t lengthBefore = testSupport::readFile(path).size();
        struct stat before {};
        stat(path.c_str(), &before);

        FLAC_addReplayGain(path, "-3.5 db");

        struct stat after {};
        stat(path.c_str(), &after);
        EXPECT_EQ(testSupport::readFile(path).size() == lengthBefore, r.sameLength);
        // Writing in place keeps the inode, whereas replacing the file with a newly written one
        // gives it another.
        EXPECT_EQ(after.st_ino == before.st_ino, r.sameLength) << "in place exactly when the padding allows";
        run("flac -s -t " + quoted(path));
        EXPECT_EQ(run("metaflac --export-tags-to=- " + quoted(path)), r.expectedTags);
        // metaflac ends its output with a newline, which the vendor in the table lacks and
        // vendorBefore already has.
        EXPECT_EQ(run("metaflac --show-vendor-tag " + quoted(path)),
                  r.vendor ? std::string(r.vendor) + "\n" : vendorBefore);
        EXPECT_EQ(run("ffmpeg -v error -i " + quoted(path) + " -f md5 -"), pcmBefore);
        // a new block is the last one
        const std::string listing = run("metaflac --list " + quoted(path));
        const auto comment = listing.find("type: 4 (VORBIS_COMMENT)");
        ASSERT_NE(comment, std::string::npos);
        // Only the row without a comment block names a vendor, so this is the case where the
        // writer had to create the block.
        if (r.vendor) {
            EXPECT_NE(listing.find("is last: true", comment), std::string::npos) << listing;
        }
        EXPECT_EQ(run("ls " + quoted(folder.path())), "src.wav\nt.flac\n") << "a temporary stayed";
    }
}

TEST(FlacReplayGainWriter, ABrokenOrHugeFileIsRefusedUnchanged) {
    tempFolder folder;
    // The first has the right marker, but its next byte 0x7F is an invalid block type and the
    // length that follows runs far beyond the 300 bytes. The second is shorter than the marker
    // itself.
    const std::string cases[] = {std::string("fLaC") + std::string(300, '\x7f'), "ID3"};
    for (const std::string& content : cases) {
        const std::string path = folder.write("t.flac", content);
        EXPECT_THROW(FLAC_addReplayGain(path, "-3.5 db"), std::runtime_error);
        EXPECT_EQ(testSupport::readFile(path), content);
        EXPECT_EQ(run("ls " + quoted(folder.path())), "t.flac\n");
    }
    // application blocks of 16 MiB each, a sparse file: refused before libFLAC reads them all in
    const std::string path = folder.file("t.flac");
    // Empties the file left by the loop; "r+b" below needs an existing file and would not cut off
    // old content.
    run("truncate -s 0 " + quoted(path));
    {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fwrite("fLaC", 1, 4, file);
        // Each round adds a 4-byte header and 16777215 bytes of data. Six rounds come to 100663314
        // bytes, well above the limit of 67108864. Seeking past the end writes nothing, so the
        // disk space used stays small.
        for (int i = 0; i < 6; ++i) {
            std::fwrite("\x02\xff\xff\xff", 1, 4, file);
            std::fseek(file, 0xFFFFFF, SEEK_CUR);
        }
        // The high bit marks the last block, here with length 0. Writing it also makes the final
        // seek count towards the file size.
        std::fwrite("\x80\x00\x00\x00", 1, 4, file);
        std::fclose(file);
    }
    try {
        FLAC_addReplayGain(path, "-3.5 db");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()), "FLAC_addReplayGain metadata of " + path + " larger than 67108864 bytes");
    }
}
