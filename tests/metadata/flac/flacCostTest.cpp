// What mapping a large FLAC tag costs, counted by the binary's own operator new while the
// blocks libFLAC read are mapped: a picture is held once, and a flood of comments is cut
// at the limit of values per file, with a bounded number of log lines.
#include <gtest/gtest.h>

#include <FLAC/metadata.h>

#include <fstream>
#include <string>

#include "metadata/core/metadata.h"
#include "metadata/flac/flacMetadata.h"
#include "metadata/metadataLog.h"
#include "tests/metadata/support/allocationMeter.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

namespace {

using namespace metadataTest;
using namespace testSupport;

// A fixed allowance on top of the factor of three, for allocations that do not grow with the size
// of the tag.
constexpr std::size_t kBase = 512 * 1024;

TEST(flacCost, pictureAndCommentFloodCostAtMostThreeTimesTheirSize)
{
    tempFolder folder;
    const std::string wav = folder.file("tone.wav");
    const std::string flac = folder.file("large.flac");
    run("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth 0.1 sine 440");
    run("flac -s -f -o " + quoted(flac) + " " + quoted(wav));
    // 4 MiB of random bytes can stand for a JPEG because the import specification below states
    // type, dimensions and depth itself.
    run("head -c 4194304 /dev/urandom > " + quoted(folder.file("picture.bin")));
    {
        std::ofstream tags(folder.file("tags.txt"));
        // The title goes first, so it is mapped before the flood reaches the limit and can be
        // checked afterwards.
        tags << "TITLE=Song\n";
        for (int i = 0; i < 50000; ++i)
            tags << "NOTE" << i << "=comment number " << i << "\n";
    }
    run("metaflac --import-tags-from=" + quoted(folder.file("tags.txt")) + " --import-picture-from=" +
        quoted("3|image/jpeg|front|1x1x24/0|" + folder.file("picture.bin")) + " " + quoted(flac));

    // The chain is read in full before the meter starts, so the peak covers the mapping and not
    // the reading.
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    ASSERT_TRUE(FLAC__metadata_chain_read(chain, flac.c_str()));
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);

    channelCapture log(metadataLog());
    metadata md;
    std::size_t tagBytes = 0;
    std::size_t peak = 0;
    {
        // One state serves all blocks, since the limit counts values per file and not per block.
        // It is declared ahead of the meter, whose scope ends with the mapping.
        commentMapState state;
        const allocationMeter meter;
        do {
            const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
            if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
                tagBytes += block->length;
                for (FLAC__uint32 i = 0; i < block->data.vorbis_comment.num_comments; ++i)
                    FLAC_mapComment(state, block->data.vorbis_comment.comments[i], md);
            } else if (block->type == FLAC__METADATA_TYPE_PICTURE) {
                tagBytes += block->length;
                FLAC_mapPicture(state, block->data.picture, md);
            }
        } while (FLAC__metadata_iterator_next(it));
        finishCommentMapping(state, md);
        // Read after finishCommentMapping, so whatever that last step allocates is part of the
        // peak.
        peak = meter.peakAbove();
    }
    FLAC__metadata_iterator_delete(it);
    FLAC__metadata_chain_delete(chain);

    EXPECT_LE(peak, 3 * tagBytes + kBase) << "held at the peak for blocks of " << tagBytes << " bytes";
    EXPECT_EQ(md.getText("TIT2").toStdString(), "Song");
    // Base64 turns 3 bytes into 4 characters. 4194304 is 3 * 1398101 + 1, and the odd byte still
    // takes a padded group of 4, which gives 5592408.
    EXPECT_EQ(md.getText("APIC").size(), std::size_t(4194304 / 3 * 4 + 4));
    // The picture is the one entry above the limit. md is never copied here, so no encoder stamp
    // is counted.
    EXPECT_EQ(md.size(), kMaxTagValues + 1);
    EXPECT_LE(log.problems().size(), kMaxLoggedProblems + 2);
    EXPECT_EQ(log.count('W', "[FLAC] More than 1000 comments: the rest are not kept"), 1);
}

} // namespace
