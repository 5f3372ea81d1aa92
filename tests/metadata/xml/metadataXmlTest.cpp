// The song form and the frame-id form: exact layouts, fall-backs, conversions, and that
// every document a strict parser reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/core/id3v2FrameFactory.h"
#include "metadata/core/metadata.h"
#include "metadata/metadataLog.h"
#include "metadata/xml/metadataXml.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

namespace {

using testSupport::capturedLines;
using testSupport::channelCapture;

// Expected at the head of the frame-id form and of both conversions. The song form built from tags
// or a file name starts directly with its root element.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

uniString::utf8 U(const std::string& s)
{
    return uniString::utf8(s);
}

// The strings go in the order the frame type lays down, for example language, description and text
// for COMM.
void add(metadata& md, const std::string& id, std::vector<uniString::utf8> strings)
{
    md.addValue(id, id3v2FrameFactory::makeValue(id, strings));
}

// xmllint must read the document without complaint
void expectWellFormed(const std::string& document)
{
    testSupport::tempFolder folder;
    const std::string path = folder.file("doc.xml");
    testSupport::writeFile(path, document);
    // With --noout the parsed tree is not printed back, so the command only speaks up about
    // errors.
    testSupport::run("xmllint --noout " + testSupport::quoted(path));
}

TEST(metadataXml, songFormFromTags)
{
    metadata md;
    add(md, "TIT2", {U("A&B")});
    // Unset fields keep their place: the five lines holding just two tabs stand for artist, album,
    // comment, genre and year.
    EXPECT_EQ(metadataTo3901(md).toStdString(),
              "<metadata>\n\t<length>0</length>\n\t<song>\n\t\t<name>A&amp;B</name>\n\t\t\n\t\t\n\t\t\n\t\t\n\t\t\n"
              "\t</song>\n</metadata>\n");

    add(md, "TPE1", {U("Art")});
    add(md, "TALB", {U("Alb")});
    // Only the third string, the text, reaches the comment element; language and description are
    // dropped.
    add(md, "COMM", {U("eng"), U(""), U("nice")});
    // A number in parentheses wins over the words behind it, so "(17)Rock" comes out as genre 17.
    add(md, "TCON", {U("(17)Rock")});
    add(md, "TYER", {U("1999")});
    EXPECT_EQ(metadataTo3901(md).toStdString(),
              "<metadata>\n\t<length>0</length>\n\t<song>\n\t\t<name>A&amp;B</name>\n\t\t<artist>Art</artist>\n"
              "\t\t<album>Alb</album>\n\t\t<comment>nice</comment>\n\t\t<genre>17</genre>\n\t\t<year>1999</year>\n"
              "\t</song>\n</metadata>\n");
}

TEST(metadataXml, songFormFromFileName)
{
    channelCapture log(metadataLog());
    // The first star takes "/m", %R takes "Artist", %N takes "Title" and the last star takes the
    // extension.
    EXPECT_EQ(filenameTo3901(U("/m/Artist - Title.mp3"), U("*/%R - %N.*")).toStdString(),
              "<metadata>\n\t<length>0</length>\n\t<song>\n\t\t<name>Title</name>\n\t\t<artist>Artist</artist>\n"
              "\t</song>\n</metadata>\n");
    // Without a slash the literal part of the pattern cannot match, so the title comes from the
    // base name. This path has its own layout: no tabs before the name element and one before the
    // closing song tag.
    EXPECT_EQ(filenameTo3901(U("Title.mp3"), U("*/%N.*")).toStdString(),
              "<metadata>\n\t<length>0</length>\n\t<song>\n<name>Title</name>\t</song>\n</metadata>\n");
    // Two calls but one entry: the matching file name logs nothing.
    const auto lines = log.problems();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, 'E');
    EXPECT_EQ(lines[0].text, "Failure converting filename to metadata Premature end of data (*/)");
}

TEST(metadataXml, frameIdFormFromFileName)
{
    channelCapture log(metadataLog());
    EXPECT_EQ(filenameTo3902(U("Title.mp3"), U("*/%N.*"), U("")).toStdString(),
              kDecl + "<metadata>\n<TIT2>Title</TIT2>\n</metadata>\n");
    // The extra XML goes in unescaped right before the closing tag, and no line break is added
    // after it.
    EXPECT_EQ(filenameTo3902(U("/m/A - B.mp3"), U("*/%R - %N.*"), U("<extension/>")).toStdString(),
              kDecl + "<metadata>\n<TIT2>B</TIT2>\n<TPE1>A</TPE1>\n<extension/></metadata>\n");
    // Only the first call, whose name has no slash, logs a failure.
    EXPECT_EQ(log.problems().size(), 1u);
}

TEST(metadataXml, frameIdFormFromTagsLeavesPicturesOut)
{
    metadata md;
    add(md, "TPE1", {U("Art")});
    add(md, "APIC", {U("image/png"), U("3"), U("c"), U("AAAA")});
    add(md, "TIT2", {U("T")});
    // A track given as "3/12" is split: 3 becomes the element text and 12 the total attribute.
    add(md, "TRCK", {U("3/12")});
    add(md, "TXXX", {U("only description")}); // writes nothing
    // The expected TENC text is therefore read from the copy; the original does not have that
    // frame.
    const metadata copy = md;                  // gains TENC
    // Elements come out in order of frame id, although TPE1 was added before TIT2. The picture and
    // the incomplete TXXX leave no trace, not even an empty line.
    EXPECT_EQ(metadataTo3902(copy, U("<soon>x</soon>")).toStdString(),
              kDecl + "<metadata>\n<TENC>" + copy.getText("TENC").toStdString() +
                  "</TENC>\n<TIT2>T</TIT2>\n<TPE1>Art</TPE1>\n<TRCK total=\"12\">3</TRCK>\n<soon>x</soon></metadata>\n");
}

TEST(metadataXml, conversionsBetweenTheForms)
{
    // The genre "x" has no counterpart in the result; the title alone is carried over.
    EXPECT_EQ(xml3902To3901(U(kDecl + "<metadata><TIT2>Song</TIT2><TCON>x</TCON></metadata>")).toStdString(),
              kDecl + "<metadata>\n<song>\n\t\t<name>Song</name>\n</song>\n</metadata>\n");
    // The input order title, artist, album turns into album, artist, name. The escaped "<" has to
    // be escaped again after parsing, or the result would be broken XML.
    EXPECT_EQ(xml3902To3901(U("<metadata><TIT2>a&lt;b</TIT2><TPE1>r</TPE1><TALB>l</TALB></metadata>")).toStdString(),
              kDecl + "<metadata>\n<song>\n\t\t<album>l</album>\n\t\t<artist>r</artist>\n\t\t<name>a&lt;b</name>\n"
                      "</song>\n</metadata>\n");
    // Length and year are dropped on the way to frame ids; only artist and name are carried over
    // here.
    EXPECT_EQ(xml3901To3902(U("<metadata><length>0</length><song><artist>Ar</artist><name>Na</name>"
                              "<year>1999</year></song></metadata>"))
                  .toStdString(),
              kDecl + "<metadata>\n\t\t<TPE1>Ar</TPE1>\n\t\t<TIT2>Na</TIT2>\n</metadata>\n");
    // Well-formed XML with another root is no error and gives an empty document, while text that
    // does not parse throws, as the next two checks show.
    EXPECT_EQ(xml3901To3902(U("<other/>")).toStdString(), kDecl + "<metadata>\n</metadata>\n");
    EXPECT_THROW(xml3902To3901(U("not xml")), std::runtime_error);
    EXPECT_THROW(xml3901To3902(U("<metadata><song></metadata>")), std::runtime_error);
}

// One row for the title test. The name becomes part of the test's name, and logsFailure tells
// whether exactly one problem or none must be logged.
struct titleCase {
    const char* name;
    const char* path;
    const char* pattern;
    const char* title;
    bool logsFailure;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// titleCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const titleCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries only the parameter type; TEST_P and the instantiation below both refer to it by this
// name.
class titles : public ::testing::TestWithParam<titleCase> {};

TEST_P(titles, fromFileNames)
{
    const titleCase& c = GetParam();
    channelCapture log(metadataLog());
    EXPECT_EQ(titleFromFilename(U(c.path), U(c.pattern)).toStdString(), c.title);
    EXPECT_EQ(log.problems().size(), c.logsFailure ? 1u : 0u);
}

// A pattern that matches with an empty title is not a failure: "/m/.mp3" gives an empty base name
// and no log entry. In the Latin-1 row the single byte E9 must come out as the two UTF-8 bytes C3
// A9, and a failure is expected in the log as well.
const titleCase kTitleCases[] = {
    {"byPattern", "/m/Song.mp3", "*/%N.*", "Song", false},
    {"failureFallsBackToBaseName", "Song.mp3", "*/%N.*", "Song", true},
    {"emptyTitleFallsBackToEmptyBaseName", "/m/.mp3", "*/%N.*", "", false},
    // the last path component first, then the extension
    {"dotInFolderName", "/dir.old/Song", "*/%N.*", "Song", true},
    {"backslashFolders", "C:\\music\\Song.flac", "*/%N.*", "Song", true},
    {"latin1NameBecomesUtf8", "/m/Caf\xE9.mp3", "*/%N.*", "Caf\xC3\xA9", true},
};

// googletest accepts only unique names made of letters, digits and underscores here, which limits
// what a row's name may contain.
INSTANTIATE_TEST_SUITE_P(metadata, titles, ::testing::ValuesIn(kTitleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(metadataXml, pathHelpers)
{
    EXPECT_EQ(stripExtension(U("a.b.c")).toStdString(), "a.b");
    EXPECT_EQ(stripExtension(U("abc")).toStdString(), "abc");
    // The cut is made at the last dot without regard to folders, so a path must be reduced to its
    // last component before its extension is stripped.
    EXPECT_EQ(stripExtension(U("/dir.old/Song")).toStdString(), "/dir");
    EXPECT_EQ(textBeforeLast(U("x--y--z"), U("--")).toStdString(), "x--y");
    // The search is case-sensitive, and text without the separator comes back whole.
    EXPECT_EQ(textBeforeLast(U("xyz"), U("Y")).toStdString(), "xyz");
    EXPECT_EQ(baseName(U("/dir.old/Song")).toStdString(), "Song");
    // A colon separates folders too, and the extension goes as well: "a:b.mp3" leaves "b".
    EXPECT_EQ(baseName(U("a:b.mp3")).toStdString(), "b");
}

TEST(metadataXml, xmlPathValueDefaults)
{
    // A null document gives the default back and is not dereferenced.
    EXPECT_EQ(xmlPathValue(nullptr, "/metadata/TIT2", U("dflt")).toStdString(), "dflt");
}

// Awkward titles through every builder: markup characters, multi-byte text, control bytes
// and a Latin-1 file name; every result must be well-formed XML.
TEST(metadataXml, everyDocumentIsWellFormed)
{
    channelCapture log(metadataLog());
    // The last literal is split after \x1F because a hex escape takes as many hex digits as
    // follow, and the "e" of "end" would be read as one.
    const std::vector<std::string> awkward = {
        "Tom & Jerry <live> \"quoted\" 'single'",
        "Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9D\x84\x9E",
        "ctl\x01\x02\x0B\x0C\x1F" "end\ttab\r\n",
    };
    std::vector<std::string> documents;
    for (const auto& title : awkward) {
        metadata md;
        add(md, "TIT2", {U(title)});
        add(md, "TPE1", {U(title)});
        add(md, "TXXX", {U(title), U(title)});
        add(md, "COMM", {U("eng"), U(title), U(title)});
        add(md, "APIC", {U("image/png"), U("3"), U(title), U("AAAA")});
        add(md, "WXXX", {U(title), U(title)});
        add(md, "POPM", {U(title), U("1"), U("2")});
        add(md, "TCON", {U("(17)Rock & Roll")});
        add(md, "TDRC", {U("2004-07-15")});
        // The copy gains TENC, so that element is checked for well-formedness too.
        const metadata copy = md;
        // The song form brings no declaration of its own, so one is put in front. If the builder
        // ever wrote one, the document would have two and xmllint would reject it.
        documents.push_back("<?xml version=\"1.0\"?>" + metadataTo3901(copy).toStdString());
        documents.push_back(metadataTo3902(copy, U("")).toStdString());
        // The awkward text stands in for both artist and title, so both captures of the pattern
        // have to be escaped.
        const std::string path = "/music/" + title + " - " + title + ".mp3";
        documents.push_back(filenameTo3901(U(path), U("*/%R - %N.*")).toStdString());
        documents.push_back(filenameTo3902(U(path), U("*/%R - %N.*"), U("")).toStdString());
        documents.push_back(filenameTo3901(U(title), U("*/%N.*")).toStdString()); // fall-back
        documents.push_back(filenameTo3902(U(title), U("*/%N.*"), U("")).toStdString());
        // The output of one builder is the input of the next, so this also checks that the
        // converters can parse what the builders write.
        documents.push_back(xml3901To3902(filenameTo3901(U(path), U("*/%R - %N.*"))).toStdString());
        documents.push_back(xml3902To3901(metadataTo3902(copy, U(""))).toStdString());
    }
    // The bytes E9 and BD are not valid UTF-8 where they stand, so they must be converted, while
    // "&" and "<x>" must be escaped in the same pass.
    const std::string latin1Path = "/music/Caf\xE9 \xBD & <x>.mp3";
    documents.push_back(filenameTo3901(U(latin1Path), U("*/%N.*")).toStdString());
    documents.push_back(filenameTo3902(U(latin1Path), U("*/%N.*"), U("")).toStdString());
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        expectWellFormed(document);
    }
}

} // namespace
