// The playlist reader: one table of list files and the entries and warnings they give.

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <string>
#include <vector>

#include "programming/playlists/files/playlistFileReader.h"
#include "programming/playlists/playlistLog.h"
#include "tests/programming/playlists/entries/support/playlistTestSupport.h"
#include "tests/support/channelCapture.h"

using namespace playlistTest;

namespace {

// Writes small list files to a temporary folder, reads them and compares the resulting paths and
// logged warnings with what is expected. Most of the behaviour sits in one table, whose rows hold
// placeholders that are filled in once the folder's real path is known. Rows with relative list
// names depend on the working directory being that folder. Separate tests cover the root folder of
// a path, command entries without the right to them, and lists that cannot be read. The constant
// is the three-byte UTF-8 byte order mark, called "the mark" in the row names.
const std::string kBom = "\xEF\xBB\xBF";

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, because an empty one is found at every
// position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Keeps the order of the entries, so comparing the result also checks the order in which the
// reader added them.
std::vector<std::string> pathsOf(const std::vector<fileEntry>& entries) {
    std::vector<std::string> paths;
    for (const fileEntry& entry : entries)
        paths.push_back(entry.fileEntryPath().toStdString());
    return paths;
}

// One row of the table. Warnings must match completely and in order; a row with an empty warning
// list asserts that none was logged.
struct readerCase {
    std::string name;
    std::string list;    // relative to the folder, which is the working directory
    bool absolute;       // the list is named by its absolute path
    std::string content; // {top}: the folder
    std::vector<std::string> entries; // {R}: the list's folder as named, {top}: the folder
    // True where a single pattern yields several files and the row does not fix their order; both
    // sides are then sorted before the comparison.
    bool asSet;
    std::vector<std::string> warnings;
};

} // namespace

TEST(playlistFileReader, linesGiveTheirEntries) {
    tempFolder folder;
    const std::string top = folder.path();
    for (const char* name : {"lists/a.mp3", "lists/b.mp3", "lists/c.ogg", "lists/x y.mp3", "lists/music/d.mp3",
                             "a.mp3", "sub/e.mp3"})
        writeFile(folder.file(name), "");
    // This file's name really begins with the mark. The row with the mark on a later line can find
    // it only if the reader leaves those bytes in place, and the glob row lists it too.
    writeFile(folder.file("lists/" + kBom + "bom.mp3"), "");
    // names that read as patterns, each beside a file its pattern would match
    for (const char* name : {"Song [Live].mp3", "Song L.mp3", "a*b.mp3", "axxb.mp3", "what?.mp3", "whatx.mp3"})
        writeFile(folder.file(std::string("lists/names/") + name), "");
    // Declared after the folder, so it is destroyed first and the process has left the folder
    // before the folder object goes away.
    workingDirectory inside(top);

    // The expected index follows the last one found. File1 then file3 gives "2 but found 3", after
    // which FILE4 is in sequence and silent. "File -2" gives "1 but found -2", so -1 is expected
    // next, and "Filex", read as 0, gives "-1 but found 0". The entries are taken in spite of the
    // mismatch.
    const std::string pls = "[PLAYLISTMGR] Inconsistency parsing playlist file. Expected file index ";
    const std::string none = "[PLAYLISTMGR] The playlist entry ";
    // Some rows hinge on exact bytes. "###!EOF " with a trailing space is a comment, not the end
    // marker, so c.ogg after it still counts. In the long line, "#" and 1022 letters make 1023
    // characters, and the a.mp3 behind them arrives as a piece of its own and becomes an entry.
    // The NUL row passes its length, 11, because a plain literal would end at the leading NUL; 11
    // bytes reach to the end of a.mp3 without the final line end.
    const std::vector<readerCase> cases = {
        {"plain lines", "lists/l.lst", true, "a.mp3\nb.mp3\n", {"{R}a.mp3", "{R}b.mp3"}, false, {}},
        {"CR LF, CR CR LF, no final line end", "lists/l.lst", true, "a.mp3\r\nb.mp3\r\r\nc.ogg",
         {"{R}a.mp3", "{R}b.mp3", "{R}c.ogg"}, false, {}},
        {"mark on the first line", "lists/l.lst", true, kBom + "a.mp3\nb.mp3\n", {"{R}a.mp3", "{R}b.mp3"}, false, {}},
        {"mark on a later line stays", "lists/l.lst", true, "a.mp3\n" + kBom + "bom.mp3\n",
         {"{R}a.mp3", "{R}" + kBom + "bom.mp3"}, false, {}},
        {"a line of only the mark", "lists/l.lst", true, kBom + "\r\nb.mp3", {"{R}b.mp3"}, false, {}},
        {"end marker", "lists/l.lst", true, "a.mp3\n###!EOF\nb.mp3\n", {"{R}a.mp3"}, false, {}},
        {"comments and near-markers", "lists/l.lst", true, "# comment\n#\n#a.mp3\n##!EOF\n###!EOF \nc.ogg\n",
         {"{R}c.ogg"}, false, {}},
        {"command entries stay as written", "lists/l.lst", true, "#!/opt/next.sh --x\na.mp3\n#!\n",
         {"#!/opt/next.sh --x", "{R}a.mp3", "#!"}, false, {}},
        {"PLS with a gap and odd case", "lists/l.lst", true,
         "[playlist]\nNumberOfEntries=3\nFile1=a.mp3\nTitle1=Song File\nLength1=10\nfile3=b.mp3\nFILE4=c.ogg\n"
         "Version=2\n",
         {"{R}a.mp3", "{R}b.mp3", "{R}c.ogg"}, false, {pls + "2 but found 3"}},
        {"PLS: plain before the header, empty value, value after the first =", "lists/l.lst", true,
         "a.mp3\n[playlist]\nFile1=\nFile2=x y.mp3\nb.mp3\nFile3=#!run=now\n",
         {"{R}a.mp3", "{R}x y.mp3", "#!run=now"}, false, {}},
        {"PLS index read as a signed number", "lists/l.lst", true, "[playlist]\nFile -2=a.mp3\nFilex=b.mp3\n",
         {"{R}a.mp3", "{R}b.mp3"}, false, {pls + "1 but found -2", pls + "-1 but found 0"}},
        {"the header is matched with case", "lists/l.lst", true, "[Playlist]\nFile1=a.mp3\n", {}, false,
         {none + "{R}[Playlist] generated no entries", none + "{R}File1=a.mp3 generated no entries"}},
        {"backslashes", "lists/l.lst", true, "music\\d.mp3\n", {"{R}music/d.mp3"}, false, {}},
        {"absolute entry", "lists/l.lst", true, "{top}/a.mp3\n", {"{top}/a.mp3"}, false, {}},
        {"glob", "lists/l.lst", true, "*.mp3\n",
         {"{R}a.mp3", "{R}b.mp3", "{R}x y.mp3", "{R}" + kBom + "bom.mp3"}, true, {}},
        {"a line naming a file is that file, whatever its characters", "lists/l.lst", true,
         "names/Song [Live].mp3\nnames/a*b.mp3\nnames/what?.mp3\n",
         {"{R}names/Song [Live].mp3", "{R}names/a*b.mp3", "{R}names/what?.mp3"}, false, {}},
        {"a line naming no file is a pattern", "lists/l.lst", true, "names/Song [KL].mp3\nnames/wh*x.mp3\n",
         {"{R}names/Song L.mp3", "{R}names/whatx.mp3"}, false, {}},
        {"patterns without a match", "lists/l.lst", true, "none-*.mp3\nnope.mp3\n", {}, false,
         {none + "{R}none-*.mp3 generated no entries", none + "{R}nope.mp3 generated no entries"}},
        {"list without a folder", "main.lst", false, "a.mp3\n", {"./a.mp3"}, false, {}},
        {"list in a relative folder", "sub/main.lst", false, "e.mp3\n..\\a.mp3\n",
         {"./sub/e.mp3", "./sub/../a.mp3"}, false, {}},
        {"a long line arrives in pieces", "lists/l.lst", true, "#" + std::string(1022, 'x') + "a.mp3\n",
         {"{R}a.mp3"}, false, {}},
        {"CR alone is no line end", "lists/l.lst", true, "a.mp3\rb.mp3\r", {}, false,
         {none + "{R}a.mp3\\x0Db.mp3 generated no entries"}},
        {"a line led by NUL reads as nothing", "lists/l.lst", true, std::string("\0junk\na.mp3\n", 11),
         {"{R}a.mp3"}, false, {}},
    };

    for (const readerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string listPath = c.absolute ? top + "/" + c.list : c.list;
        // For "main.lst" this root is empty although the entries come back as "./a.mp3", so the
        // rows with relative lists spell out their paths instead of using {R}.
        const std::string root = playlistFileReader::rootFolderOf(uniString::utf8(listPath)).toStdString();
        // Always written inside the temporary folder, even when the reader gets the relative name.
        // Rows that share a list name overwrite the file of the row before.
        writeFile(folder.file(c.list), replaced(c.content, "{top}", top));

        std::vector<std::string> expected;
        for (const std::string& e : c.entries)
            expected.push_back(replaced(replaced(e, "{R}", root), "{top}", top));
        std::vector<std::string> expectedWarnings;
        for (const std::string& w : c.warnings)
            expectedWarnings.push_back(replaced(w, "{R}", root));

        // Opened just before the read, so the warnings compared below belong to this row.
        channelCapture log(playlistLog());
        std::vector<fileEntry> out;
        playlistFileReader(uniString::utf8(listPath), playlistCommandRight::trusted("main")).readInto(out);
        std::vector<std::string> got = pathsOf(out);
        if (c.asSet) {
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(log.ofType('W'), expectedWarnings);
        // A line that matches nothing is reported by a warning at most; no row may log a line of
        // type 'E'.
        EXPECT_TRUE(log.ofType('E').empty());
    }
}

// The root is everything up to and including the last slash: a name without a slash gives an empty
// root, and a path ending in one is returned whole. None of these paths is created, so the answer
// depends on the text alone.
TEST(playlistFileReader, rootFolders) {
    EXPECT_EQ(playlistFileReader::rootFolderOf(uniString::utf8("/lists/main.lst")).toStdString(), "/lists/");
    EXPECT_EQ(playlistFileReader::rootFolderOf(uniString::utf8("main.lst")).toStdString(), "");
    EXPECT_EQ(playlistFileReader::rootFolderOf(uniString::utf8("a/b/")).toStdString(), "a/b/");
}

TEST(playlistFileReader, commandEntriesOfAListWithoutTheRightAreSkipped) {
    tempFolder folder;
    writeFile(folder.file("a.mp3"), "");
    struct row {
        std::string name;
        std::string content;
    };
    // Three ways for a command to reach the reader: as a plain line, as the value of a PLS key,
    // and behind the mark. Each list also holds one ordinary track, which has to survive under
    // both rights.
    const row rows[] = {
        {"plain line", "#!echo a\na.mp3\n"},
        {"PLS value", "[playlist]\nFile1=#!echo b\nFile2=a.mp3\n"},
        {"after the mark on the first line", kBom + "#!echo c\na.mp3\n"},
    };
    // The warning carries the name given to the right, not the file name list.lst.
    const std::string ignored = "[PLAYLISTMGR] Command entry ignored in playlist uploaded_7";
    for (const row& r : rows) {
        for (bool trusted : {false, true}) {
            SCOPED_TRACE(r.name + (trusted ? " (trusted)" : " (untrusted)"));
            const std::string path = folder.file("list.lst");
            writeFile(path, r.content);
            const playlistCommandRight right = trusted ? playlistCommandRight::trusted("uploaded_7")
                                                       : playlistCommandRight::untrusted("uploaded_7");
            channelCapture log(playlistLog());
            std::vector<fileEntry> out;
            playlistFileReader(uniString::utf8(path), right).readInto(out);
            const std::vector<std::string> got = pathsOf(out);
            // An assertion that ends the test, because front() and back() below need a list that
            // is not empty.
            ASSERT_EQ(got.size(), trusted ? 2u : 1u);
            EXPECT_EQ(got.back(), folder.file("a.mp3"));
            if (trusted) {
                // The first seven characters, "#!echo ", are common to the three rows; only the
                // letter after them differs.
                EXPECT_EQ(got.front().substr(0, 7), "#!echo ");
            }
            EXPECT_EQ(log.count('W', ignored), trusted ? 0 : 1);
        }
    }
}

TEST(playlistFileReader, aListThatCannotBeOpened) {
    tempFolder folder;
    const std::string path = folder.file("missing.lst");
    // Starts with an entry in it to show that a failed read neither clears nor extends the
    // caller's list.
    std::vector<fileEntry> out{fileEntry(uniString::utf8("kept.mp3"))};
    const std::size_t before = openDescriptorCount();
    try {
        playlistFileReader(uniString::utf8(path), playlistCommandRight::trusted("x")).readInto(out);
        // Without this line a read that did not throw would skip the catch block and pass
        // unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "no playlist file found " + path);
    }
    EXPECT_EQ(pathsOf(out), std::vector<std::string>{"kept.mp3"});
    EXPECT_EQ(openDescriptorCount(), before);

    // a folder opens but reads as nothing; a refusal left over from an earlier call does not name it
    std::vector<fileEntry> none;
    std::string failure;
    // Planted by hand as a leftover error code. A reader that consulted errno without a failing
    // open of its own would report "permission denied" for a folder that opened normally.
    errno = EACCES;
    // The read may throw or return quietly; both are accepted. Without an exception the failure
    // text stays empty and the search below finds nothing in it.
    try {
        playlistFileReader(uniString::utf8(folder.path()), playlistCommandRight::trusted("x")).readInto(none);
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure.find("permission denied"), std::string::npos) << failure;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(openDescriptorCount(), before);
}
