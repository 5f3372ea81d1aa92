// Storing an uploaded playlist as a new file of the archive folder.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "programming/playlists/files/playlistFileReader.h"
#include "programming/playlists/files/playlistFileStore.h"
#include "programming/playlists/playlistLog.h"
#include "tests/programming/playlists/entries/support/playlistTestSupport.h"
#include "tests/support/channelCapture.h"

using namespace playlistTest;

namespace {

// hands out the given numbers in turn, the last one for ever
playlistFileStore::numberSource sequence(std::vector<int> numbers) {
    // The position is shared through a pointer, so copies of the returned function continue one
    // sequence instead of each starting over. {7, 7, 8} yields 7, 7, 8, 8 and so on. The list must
    // not be empty, since there would be no last number to repeat.
    auto next = std::make_shared<std::size_t>(0);
    return [numbers, next] {
        const int number = numbers[std::min(*next, numbers.size() - 1)];
        ++*next;
        return number;
    };
}

std::vector<uniString::utf8> lines(const std::vector<std::string>& texts) {
    return std::vector<uniString::utf8>(texts.begin(), texts.end());
}

// Counts the direct entries, subfolders included, without descending into them.
std::size_t filesIn(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

// Turns a runtime_error into its text so that failures can be compared as strings; an exception of
// another type passes through to the test.
std::string failureOf(const playlistFileStore& store, const std::string& name, const std::vector<std::string>& texts) {
    try {
        store.store(uniString::utf8(name), lines(texts));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

// The mask belongs to the whole process, so it is put back when the scope ends. umask() returns
// the mask it replaces, which is how one call both sets the new value and saves the old one.
class umaskScope {
public:
    explicit umaskScope(mode_t mask) : m_previous(umask(mask)) {}
    ~umaskScope() { umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

TEST(playlistFileStore, writesANewFileOfTheArchive) {
    tempFolder folder;
    // Fixes the mask so that the permission check does not depend on the caller's environment. The
    // expected 0640 has none of the bits that 022 removes, whereas a file created with 0666 would
    // end up as 0644.
    umaskScope mask(022);
    const std::string archive = folder.path() + "/";
    // Occupies the name that number 7 would give. The second row draws 7, 7 and 8, so it meets the
    // taken name twice before it gets news_evening_8.lst.
    writeFile(archive + "news_evening_7.lst", "someone else's\n");

    struct row {
        std::string name;
        std::vector<int> numbers;
        std::vector<std::string> lines;
        std::string file;
        std::string bytes;
    };
    // Slashes in a name become underscores, so "../up" stays inside the archive as ".._up_1.lst".
    // Each line is written with CR LF behind it, and a list without lines gives an empty file.
    const row rows[] = {
        {"morning", {5}, {"/music/a.mp3", "b c.mp3"}, "morning_5.lst", "/music/a.mp3\r\nb c.mp3\r\n"},
        {"news/evening", {7, 7, 8}, {"x.mp3"}, "news_evening_8.lst", "x.mp3\r\n"},
        {"../up", {1}, {}, ".._up_1.lst", ""},
        {"wide \xC3\xA9", {2}, {"#!kept as text"}, "wide \xC3\xA9_2.lst", "#!kept as text\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const playlistFileStore store(uniString::utf8(archive), sequence(r.numbers));
        const std::string path = store.store(uniString::utf8(r.name), lines(r.lines)).toStdString();
        EXPECT_EQ(path, archive + r.file);
        EXPECT_EQ(readFile(path), r.bytes);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
    // The collision must be settled by drawing another number, never by overwriting the file
    // already there.
    EXPECT_EQ(readFile(archive + "news_evening_7.lst"), "someone else's\n");

    // an empty archive folder is the working directory
    workingDirectory inside(folder.path());
    const playlistFileStore here(uniString::utf8(""), sequence({3}));
    // The returned path has no folder in front; reading the file by its absolute path then proves
    // where it was created.
    EXPECT_EQ(here.store(uniString::utf8("local"), lines({"a.mp3"})).toStdString(), "local_3.lst");
    EXPECT_EQ(readFile(folder.file("local_3.lst")), "a.mp3\r\n");
}

TEST(playlistFileStore, aStoredListReadsBackWithoutItsCommands) {
    tempFolder folder;
    writeFile(folder.file("music/a.mp3"), "");
    const playlistFileStore store(uniString::utf8(folder.path() + "/"), sequence({9}));
    // The command is stored as ordinary text and is dropped when the list is read without the
    // right to commands. The relative track resolves against the archive, because that is where
    // the list lies.
    const uniString::utf8 path = store.store(uniString::utf8("up"), lines({"#!rm -rf /", "music/a.mp3"}));

    channelCapture log(playlistLog());
    std::vector<fileEntry> out;
    playlistFileReader(path, playlistCommandRight::untrusted("up")).readInto(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].fileEntryPath().toStdString(), folder.file("music/a.mp3"));
    EXPECT_EQ(log.count('W', "[PLAYLISTMGR] Command entry ignored in playlist up"), 1);
}

TEST(playlistFileStore, failuresLeaveNothingOpen) {
    tempFolder folder;
    const std::string archive = folder.path() + "/";
    // This source can only answer 4, which makes the file names below predictable and leaves no
    // way around a taken name.
    const playlistFileStore store(uniString::utf8(archive), sequence({4}));
    const std::size_t before = openDescriptorCount();

    struct row {
        std::vector<std::string> lines;
        std::string failure;
    };
    // The number in the message is the zero-based position of the bad line. CR, LF and NUL are
    // each refused, and valid lines ahead of the bad one do not lead to a partial file.
    const row refused[] = {
        {{"a.mp3", "b\rc.mp3"}, "invalid playlist entry 1"},
        {{"a.mp3\n#!evil"}, "invalid playlist entry 0"},
        {{"a.mp3", "b.mp3", std::string("c\0.mp3", 6)}, "invalid playlist entry 2"},
    };
    for (const row& r : refused) {
        SCOPED_TRACE(r.failure);
        EXPECT_EQ(failureOf(store, "x", r.lines), r.failure);
        EXPECT_EQ(filesIn(folder.path()), 0u);
        EXPECT_EQ(openDescriptorCount(), before);
    }

    const playlistFileStore nowhere(uniString::utf8(folder.path() + "/missing/"), sequence({1}));
    EXPECT_EQ(failureOf(nowhere, "x", {"a.mp3"}),
              "could not open file " + folder.path() + "/missing/x_1.lst for writing");
    EXPECT_EQ(openDescriptorCount(), before);

    // a number source that keeps drawing a taken name gives up
    writeFile(archive + "taken_4.lst", "");
    EXPECT_EQ(failureOf(store, "taken", {"a.mp3"}), "could not open file " + archive + "taken_4.lst for writing");
    EXPECT_EQ(openDescriptorCount(), before);

    // a write that does not store everything
    signal(SIGXFSZ, SIG_IGN);
    rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // Four bytes are far fewer than the 26 characters of the path. Only the soft limit is lowered,
    // so it can be raised again afterwards.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string failure = failureOf(store, "big", {"/a/long/path/of/a/song.mp3"});
    // Restored before the expectations, since the limit applies to whatever file the process
    // writes, test output included.
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(failure, "error writing to file " + archive + "big_4.lst");
    EXPECT_EQ(openDescriptorCount(), before);
}
