// What mapping a large Vorbis comment structure costs, counted by the binary's own
// operator new: cover art is held once, a huge unmappable value is logged as an excerpt,
// and a flood of comments is cut at the limit of values per file.
#include <gtest/gtest.h>

#include <vorbis/codec.h>

#include <random>
#include <string>
#include <vector>

#include "base/util/base64.h"
#include "metadata/metadataLog.h"
#include "metadata/vorbis/commentMapState.h"
#include "metadata/vorbis/oggComments.h"
#include "tests/metadata/support/allocationMeter.h"
#include "tests/support/channelCapture.h"

namespace {

using namespace metadataTest;
using namespace testSupport;

constexpr std::size_t kBase = 512 * 1024;

std::string randomBase64(std::size_t bytes)
{
    std::mt19937 random(7);
    std::vector<unsigned char> data(bytes);
    for (auto& b : data)
        b = static_cast<unsigned char>(random());
    std::string text;
    base64Encode(data.data(), data.size(), text);
    return text;
}

TEST(vorbisCommentCost, coverArtHugeValueAndFloodCostAtMostThreeTimesTheirSize)
{
    const std::string coverArt = randomBase64(3 * 1024 * 1024);
    const std::string otherPicture = randomBase64(3 * 1024 * 1024 + 1);
    vorbis_comment comments;
    vorbis_comment_init(&comments);
    vorbis_comment_add(&comments, "TITLE=Song");
    vorbis_comment_add(&comments, "COVERARTMIME=image/png");
    vorbis_comment_add(&comments, ("COVERART=" + coverArt).c_str());
    vorbis_comment_add(&comments, ("METADATA_BLOCK_PICTURE=" + otherPicture).c_str());
    for (int i = 0; i < 50000; ++i)
        vorbis_comment_add(&comments, ("NOTE" + std::to_string(i) + "=comment number " + std::to_string(i)).c_str());
    std::size_t tagBytes = 0;
    for (int i = 0; i < comments.comments; ++i)
        tagBytes += 4 + static_cast<std::size_t>(comments.comment_lengths[i]);

    channelCapture log(metadataLog());
    metadata md;
    std::size_t peak = 0;
    {
        commentMapState state;
        const allocationMeter meter;
        EXPECT_TRUE(OGG_mapComments(state, &comments, md));
        finishCommentMapping(state, md);
        peak = meter.peakAbove();
    }
    vorbis_comment_clear(&comments);

    EXPECT_LE(peak, 3 * tagBytes + kBase) << "held at the peak for comments of " << tagBytes << " bytes";
    EXPECT_EQ(md.getText("TIT2").toStdString(), "Song");
    EXPECT_EQ(md.getText("APIC").toStdString(), coverArt);
    // the cover's two comments make one picture
    EXPECT_EQ(md.size(), kMaxTagValues - 1);
    const auto problems = log.problems();
    EXPECT_LE(problems.size(), kMaxLoggedProblems + 2);
    for (const auto& line : problems)
        EXPECT_LE(line.text.size(), 600u);
    EXPECT_EQ(log.count('W', "[OGG] More than 1000 comments: the rest are not kept"), 1);
    // the flood's keys have no row: one debug line names the first of them, no warning each
    EXPECT_EQ(log.countPrefix("[OGG] Keys kept as user texts, not mapped: METADATA_BLOCK_PICTURE, NOTE0, NOTE1, "), 1);
    EXPECT_EQ(problems.size(), 1u);
}

} // namespace
