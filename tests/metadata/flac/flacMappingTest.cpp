// A FLAC file tagged by metaflac, its comment and picture blocks read with libFLAC's
// metadata interface and mapped; metaflac --list is the oracle.
#include <gtest/gtest.h>

#include <FLAC/metadata.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/util/base64.h"
#include "metadata/flac/flacMetadata.h"
#include "metadata/metadataLog.h"
#include "tests/metadata/support/valueFields.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

namespace {

using namespace metadataTest;
using namespace testSupport;

// Gives the text form in which an APIC value is expected to hold its picture data, so the bytes
// written to disk can be compared with the mapped field.
std::string base64Of(const std::vector<unsigned char>& data)
{
    std::string out;
    base64Encode(data.data(), data.size(), out);
    return out;
}

// "MIME type: x" and "description: y" lines of every PICTURE block, in block order
std::vector<std::vector<std::string>> listedPictures(const std::string& listing)
{
    std::vector<std::vector<std::string>> pictures;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        // Returns what follows the label, or an empty string if the label is missing. The callers
        // below have already found the label, so an empty result there means an empty field.
        const auto take = [&line](const std::string& label) {
            const std::size_t at = line.find(label);
            return at == std::string::npos ? std::string() : line.substr(at + label.size());
        };
        // A PICTURE heading opens a new list and later lines add to the last one. Label lines
        // before the first heading are skipped, because back() on an empty vector is undefined.
        // The listing prints the MIME type ahead of the description, hence the indexes 0 and 1
        // used by the test.
        if (line.find("(PICTURE)") != std::string::npos)
            pictures.emplace_back();
        else if (!pictures.empty() && line.find("MIME type: ") != std::string::npos)
            pictures.back().push_back(take("MIME type: "));
        else if (!pictures.empty() && line.find("description: ") != std::string::npos)
            pictures.back().push_back(take("description: "));
    }
    return pictures;
}

TEST(metadataFlacMapping, commentsAndTwoPictures)
{
    tempFolder folder;
    const std::string wav = folder.file("tone.wav");
    const std::string flac = folder.file("tagged.flac");
    // Holds a zero byte and bytes above 0x7F, so treating the data as a C string would cut or
    // change it.
    const std::vector<unsigned char> front = {0x89, 'P', 'N', 'G', 0, 1, 2, 3, 0xFF};
    const std::vector<unsigned char> back(3000, 0xAB);
    writeFile(folder.file("front.bin"), front);
    writeFile(folder.file("back.bin"), back);
    run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 0.2 sine 440");
    run("flac -s -f -o " + quoted(flac) + " " + quoted(wav));
    // The lower-case "artist" checks that names match in any case, and the track number and the
    // total are given as two separate comments.
    run("metaflac --set-tag=" + quoted("TITLE=Song & <Co>") + " --set-tag=" +
        quoted("artist=Caf\xC3\xA9") + " --set-tag=TRACKNUMBER=3 --set-tag=TOTALTRACKS=12 --set-tag=" +
        quoted("COMMENT=nice") + " --set-tag=" + quoted("REPLAYGAIN_TRACK_GAIN=-2.75 dB") +
        " --import-picture-from=" + quoted("3|image/png|front cover|1x1x24/0|" + folder.file("front.bin")) +
        " --import-picture-from=" + quoted("4|image/jpeg|back|2x2x24/0|" + folder.file("back.bin")) + " " +
        quoted(flac));
    const auto pictures = listedPictures(run("metaflac --list " + quoted(flac)));
    // Fatal on purpose: the expected values below index both pictures.
    ASSERT_EQ(pictures.size(), 2u);

    channelCapture log(metadataLog());
    // Shared by comments and pictures until finishCommentMapping, so that comments which belong
    // together can be combined across calls.
    commentMapState state;
    metadata md;
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    ASSERT_TRUE(FLAC__metadata_chain_read(chain, flac.c_str()));
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);
    // The iterator already stands on the first block after init, so the body runs before the first
    // step; stepping first would skip a block. The step returns false at the last block.
    do {
        const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
        if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            for (FLAC__uint32 i = 0; i < block->data.vorbis_comment.num_comments; ++i)
                FLAC_mapComment(state, block->data.vorbis_comment.comments[i], md);
        } else if (block->type == FLAC__METADATA_TYPE_PICTURE) {
            FLAC_mapPicture(state, block->data.picture, md);
        }
    } while (FLAC__metadata_iterator_next(it));
    FLAC__metadata_iterator_delete(it);
    FLAC__metadata_chain_delete(chain);
    // Runs once, after the last block, when no further comment can complete an earlier one. The
    // chain is already deleted here, so neither the state nor the container may still point into
    // libFLAC's blocks.
    finishCommentMapping(state, md);

    EXPECT_EQ(md.getText("TIT2").toStdString(), "Song & <Co>");
    EXPECT_EQ(md.getText("TPE1").toStdString(), "Caf\xC3\xA9");
    EXPECT_EQ(md.getText("COMM").toStdString(), "nice");
    // TRACKNUMBER=3 and TOTALTRACKS=12 end up as the single value "3/12".
    EXPECT_EQ(valueFields(metadataFind(md, "TRCK")), std::vector<std::string>{"3/12"});
    double gain = 0;
    EXPECT_TRUE(md.getReplayGain(gain));
    EXPECT_DOUBLE_EQ(gain, -2.75);

    std::vector<std::vector<std::string>> apics;
    for (const auto& entry : md)
        if (entry.first == "APIC")
            apics.push_back(valueFields(entry.second.get()));
    // The fields of an APIC value are MIME type, picture type, description and data in base64.
    // Types 3 and 4 are written out because listedPictures does not collect them; they are the
    // leading numbers of the import specifications.
    const std::vector<std::vector<std::string>> expected = {
        {pictures[0][0], "3", pictures[0][1], base64Of(front)},
        {pictures[1][0], "4", pictures[1][1], base64Of(back)},
    };
    EXPECT_EQ(apics, expected);
    // Checks the listing parser itself, which otherwise could supply wrong text to the comparison
    // above.
    EXPECT_EQ(pictures[0], (std::vector<std::string>{"image/png", "front cover"}));
    EXPECT_TRUE(log.problems().empty());
}

} // namespace
