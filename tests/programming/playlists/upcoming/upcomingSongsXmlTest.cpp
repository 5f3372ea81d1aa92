// The upcoming-songs block, byte for byte and well-formed, with tags loaded on the way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/metadataLog.h"
#include "programming/playlists/playlistLog.h"
#include "programming/playlists/upcoming/upcomingSongsXml.h"
#include "tests/programming/playlists/entries/support/playlistTestSupport.h"
#include "tests/support/channelCapture.h"

using namespace playlistTest;

namespace {

// One record to render, the options in force and what must come out: the title lines and the
// complete list of warnings.
struct xmlCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> options;
    std::string current;
    std::vector<std::string> lookAhead; // "" stands for an empty entry
    std::string soon;
    std::vector<std::string> titleLines; // the lines between the root's tags, without TAB and LF
    std::vector<std::string> warnings;
};

fileEntry entryOf(const std::string& path) { return path.empty() ? fileEntry() : fileEntry(uniString::utf8(path)); }

// A parser's view beside the byte comparison, which would accept malformed XML if the expected
// text had the same mistake.
void expectWellFormed(const std::string& xml, const tempFolder& folder) {
    const std::string file = folder.file("block.xml");
    writeFile(file, xml);
    run("xmllint --noout " + quoted(file));
}

} // namespace

TEST(upcomingSongsXml, blocksByteForByte) {
    tempFolder folder;
    const std::string tagged = folder.file("now.mp3");
    const std::string plain = folder.file("plain name.wav");
    const std::string ogg = folder.file("tagged.ogg");
    const std::string flac = folder.file("tagged.flac");
    // E9 is e-acute in Latin-1, and on its own before the dot it is not valid UTF-8. The block
    // must carry it as C3 A9, or the XML would not parse.
    const std::string latin1 = folder.file("caf\xE9.wav");
    makeAudioFile(tagged, "A&B", "Album", "<Song> \"1\" 'x'");
    makeAudioFile(plain, "", "", "");
    makeAudioFile(ogg, "Ogg Artist", "Ogg Album", "Ogg Title");
    makeAudioFile(flac, "", "Flac Album", "Flac Title");
    makeAudioFile(latin1, "", "", "");
    const std::string missing = folder.file("missing.mp3");

    // The tags hold all five characters that XML predefines entities for, so each escape is
    // checked once or more. The album is not part of the default title.
    const std::string nowTitle = "<title seq=\"1\">A&amp;B - &lt;Song&gt; &quot;1&quot; &apos;x&apos;</title>";
    // Titles fall back in steps: artist and title, the title alone when the artist is empty
    // (tagged.flac), and the file name without folder and extension when there are no tags. After
    // a failed load the entries behind it stay unloaded, so tagged.ogg shows as "tagged" and only
    // one warning appears, even where the missing file is also the soon entry. Empty entries use
    // up no number: the ogg file between two of them gets seq 2. A look-ahead of 0 or less drops
    // the soon line too.
    const std::vector<xmlCase> cases = {
        {"three ahead and soon",
         {},
         tagged,
         {plain, ogg, flac},
         plain,
         {nowTitle, "<title seq=\"2\">plain name</title>", "<title seq=\"3\">Ogg Artist - Ogg Title</title>",
          "<title seq=\"4\">Flac Title</title>", "<soon>plain name</soon>"},
         {}},
        {"no look-ahead wanted", {{"nextlookahead", "0"}}, tagged, {plain}, plain, {nowTitle}, {}},
        {"negative look-ahead counts as none", {{"nextlookahead", "-2"}}, tagged, {plain}, plain, {nowTitle}, {}},
        {"tags not used", {{"usemetadata", "0"}}, tagged, {ogg}, "",
         {"<title seq=\"1\">now</title>", "<title seq=\"2\">tagged</title>"}, {}},
        {"display pattern", {{"displaymetadatapattern", "%N (%A)"}}, ogg, {}, "",
         {"<title seq=\"1\">Ogg Title (Ogg Album)</title>"}, {}},
        {"a failed load stops loading", {}, tagged, {missing, ogg}, missing,
         {nowTitle, "<title seq=\"2\">missing</title>", "<title seq=\"3\">tagged</title>", "<soon>missing</soon>"},
         {"Could not load metadata because could not open file " + missing}},
        {"a command entry ahead", {}, tagged, {"#!/opt/next.sh", ogg}, "",
         {nowTitle, "<title seq=\"2\">next</title>", "<title seq=\"3\">tagged</title>"},
         {"Could not load metadata because could not open file #!/opt/next.sh"}},
        {"empty entries write nothing", {}, plain, {"", ogg, ""}, "",
         {"<title seq=\"1\">plain name</title>", "<title seq=\"2\">Ogg Artist - Ogg Title</title>"}, {}},
        {"a name that is not UTF-8", {}, latin1, {}, "", {"<title seq=\"1\">caf\xC3\xA9</title>"}, {}},
    };

    for (const xmlCase& c : cases) {
        SCOPED_TRACE(c.name);
        optionScope options(c.options);
        songRecord record;
        record.current() = entryOf(c.current);
        for (const std::string& path : c.lookAhead)
            record.lookAhead().push_back(entryOf(path));
        record.soon() = entryOf(c.soon);

        std::string expected = "<extension>\n";
        for (const std::string& line : c.titleLines)
            expected += "\t" + line + "\n";
        expected += "</extension>\n";

        // Capturing starts after the record is built, so the warnings compared below come from
        // rendering the block.
        channelCapture log{&playlistLog(), &metadataLog()};
        const std::string xml = upcomingSongsXml(record).toStdString();
        EXPECT_EQ(xml, expected);
        // The whole list is compared, so an extra or repeated warning fails the case too.
        EXPECT_EQ(log.ofType('W'), c.warnings);
        expectWellFormed(xml, folder);
        // This also covers the case with usemetadata off: the tags are loaded into the record even
        // though the titles don't show them.
        if (c.warnings.empty()) {
            EXPECT_TRUE(record.current().loaded()) << "the caller's entries carry their tags afterwards";
        }
    }
}

// One entry is asked three times: before loading, after loading, and with tags switched off.
TEST(upcomingSongsXml, titlesOfEntries) {
    tempFolder folder;
    const std::string tagged = folder.file("t.flac");
    makeAudioFile(tagged, "Artist", "Album", "Title");
    fileEntry entry{uniString::utf8(tagged)};
    // not loaded yet: the name gives the title
    EXPECT_EQ(displayTitleOfEntry(entry).toStdString(), "t");
    entry.load();
    EXPECT_EQ(displayTitleOfEntry(entry).toStdString(), "Artist - Title");
    optionScope options(optionList{{"metadatapattern", "*/%N.*"}, {"usemetadata", "0"}});
    // The entry still holds its tags here, so usemetadata is looked at when the title is made and
    // not only at loading. The title comes from the path again, where %N in the pattern stands for
    // the "t" between the last slash and the dot.
    EXPECT_EQ(displayTitleOfEntry(entry).toStdString(), "t");
}
