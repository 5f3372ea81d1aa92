// Source ids as map keys, and title records as independent copies.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "audio/sources/sourceId.h"
#include "audio/sources/titleRecord.h"
#include "metadata/core/frameIds.h"
#include "metadata/core/id3v2FrameFactory.h"

namespace {

TEST(SourceIdentity, OrderAndEquality)
{
    struct orderCase {
        sourceId a, b;
        bool same, aBeforeB;
    };
    // Ids compare by kind first and by name second. A default id comes after playlist and relay.
    const orderCase cases[] = {
        {sourceId(), sourceId(), true, false},
        {sourceId::playlist(), sourceId(), false, true},
        {sourceId::relay(), sourceId(), false, true},
        {sourceId::dj("anna"), sourceId::dj("anna"), true, false},
        {sourceId::dj("anna"), sourceId::dj("bert"), false, true},
        {sourceId::dj("Zed"), sourceId::dj("anna"), false, true}, // byte order: capitals first
        {sourceId::dj("zz"), sourceId::capture(), false, true},   // kind before name
        {sourceId::playlist(), sourceId::dj(""), false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameSource(c.a, c.b), c.same);
        EXPECT_EQ(c.a < c.b, c.aBeforeB);
        // Neither may be less than the other, or a std::map would keep equal ids as two entries.
        if (c.same) {
            EXPECT_FALSE(c.b < c.a);
        }
    }
    EXPECT_EQ(sourceId().kind(), sourceKind::none);
    // Pins the numeric value of this kind, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int32_t>(sourceId::relay().kind()), 3);
}

TEST(SourceIdentity, DjsOfDifferentNamesKeepSeparateEntries)
{
    std::map<sourceId, int> titles;
    titles[sourceId::dj("anna")] = 1;
    titles[sourceId::dj("bert")] = 2;
    // Overwrites the first entry, which is why four assignments leave three keys.
    titles[sourceId::dj("anna")] = 3;
    titles[sourceId::playlist()] = 4;
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ(titles[sourceId::dj("anna")], 3);
    // begin() is the smallest key: playlist sorts before the dj ids though it was inserted last.
    EXPECT_EQ(titles.begin()->first.kind(), sourceKind::playlist);
}

TEST(TitleRecordCopy, CopiesAreIndependent)
{
    metadata md;
    md.addValue(ID3V2::TIT2(), id3v2FrameFactory::makeValue(ID3V2::TIT2(), {"Song"}));
    titleRecord first = titleRecord::fromFile("/music/a.mp3", md, 0);
    {
        // The copy is changed and then destroyed before the checks, so storage shared with first
        // would show up either way.
        titleRecord copy = first;
        copy.trackMetadata.clear();
        copy.title = "changed";
        copy.relayedTitle = true;
    }
    EXPECT_EQ(first.trackMetadata.getText(ID3V2::TIT2()).toStdString(), "Song");
    // The title is the path given, not the "Song" from the metadata.
    EXPECT_EQ(first.title.toStdString(), "/music/a.mp3");
    EXPECT_FALSE(first.relayedTitle);

    // An empty path gives an empty title, with no relayed flag set.
    const titleRecord empty = titleRecord::fromFile("", metadata(), 0);
    EXPECT_TRUE(empty.title.empty());
    EXPECT_FALSE(empty.relayedTitle || empty.relayed3901 || empty.relayed3902);
    EXPECT_EQ(empty.dueTime, 0);
}

} // namespace
