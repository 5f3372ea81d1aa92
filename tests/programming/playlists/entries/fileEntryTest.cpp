// Loading an entry's tags and lengths, on demand and once, and the song record around entries.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/core/frameIds.h"
#include "programming/playlists/entries/fileEntry.h"
#include "programming/playlists/entries/songRecord.h"
#include "tests/programming/playlists/entries/support/playlistTestSupport.h"
#include "tests/support/bytesRead.h"

using namespace playlistTest;
using testSupport::bytesReadSoFar;

namespace {

// With the default null stream the entry opens its file itself; a test passes a stream to load
// from one it opened.
std::string failureOf(fileEntry& entry, std::FILE* stream = nullptr) {
    try {
        entry.load(stream);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

} // namespace

// The upcoming-songs list loads the current, look-ahead and soon entries, copies of the list's own
// entries (a short list repeats one file in all of them): the file is read once while one copy
// holds what was read, not once per copy; a cleared entry reads afresh.
TEST(fileEntryLoad, copiesMadeBeforeALoadReadTheFileOnce) {
    tempFolder folder;
    for (const char* name : {"shared.mp3", "shared.ogg", "shared.flac"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        makeAudioFile(path, "The Artist", "The Album", "The Title");

        // The cost of one load is measured as the difference between two readings of a running
        // counter, and then serves as the yardstick for the copies below.
        uint64_t before = bytesReadSoFar();
        fileEntry alone{uniString::utf8(path)};
        alone.load();
        const uint64_t oneLoad = bytesReadSoFar() - before;
        ASSERT_GT(oneLoad, 0u);

        const fileEntry listed{uniString::utf8(path)};
        // The copies are taken while nothing is loaded yet, so they can share a result only if
        // copying already ties them together.
        std::vector<fileEntry> copies(5, listed);
        before = bytesReadSoFar();
        for (fileEntry& copy : copies)
            copy.load();
        // One and a half loads leaves room for small extra reads but not for a second full one: if
        // a load reads 10000 bytes, the five together must stay under 15000, where separate loads
        // would take 50000.
        EXPECT_LT(bytesReadSoFar() - before, oneLoad * 3 / 2) << "one load reads " << oneLoad << " bytes";
        for (const fileEntry& copy : copies) {
            EXPECT_TRUE(copy.loaded());
            EXPECT_EQ(copy.getMetadata().getText(ID3V2::TIT2()).toStdString(), "The Title");
            // Equal addresses show that the copies share one metadata object rather than holding
            // equal ones.
            EXPECT_EQ(&copy.getMetadata(), &copies[0].getMetadata());
        }

        // what was read holds for the open file only while it is unchanged
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(copies[2].loadedFrom(fd));
        // An entry that has loaded nothing does not match, even though its path names the same
        // file.
        EXPECT_FALSE(fileEntry{uniString::utf8(path)}.loadedFrom(fd));
        {
            // The append goes through a second handle but changes the very file that fd has open,
            // so the same descriptor must stop matching.
            std::FILE* grow = std::fopen(path.c_str(), "ab");
            ASSERT_NE(grow, nullptr);
            std::fputc(0, grow);
            std::fclose(grow);
        }
        EXPECT_FALSE(copies[2].loadedFrom(fd));
        close(fd);

        // A cleared copy has to go back to the file although the other copies still hold what was
        // read. Half a load is a loose floor, enough to tell a real read from a shared result.
        fileEntry cleared = copies[1];
        cleared.clearMetadata();
        before = bytesReadSoFar();
        cleared.load();
        EXPECT_GE(bytesReadSoFar() - before, oneLoad / 2);
        EXPECT_TRUE(cleared.loaded());
    }
}

TEST(fileEntryLoad, readsTagsAndLengthOfEveryFormatOnce) {
    tempFolder folder;
    struct row {
        const char* name;
        bool tagged;
    };
    // The upper-case name shows that the format is chosen without regard to case. The WAV row
    // expects an empty title because makeAudioFile writes no tags into that format.
    const row rows[] = {{"song.mp3", true}, {"song.ogg", true}, {"song.flac", true}, {"plain.wav", false},
                        {"UPPER.MP3", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = folder.file(r.name);
        makeAudioFile(path, "The Artist", "The Album", r.tagged ? "The Title" : "");
        const std::size_t before = openDescriptorCount();

        fileEntry entry{uniString::utf8(path)};
        entry.load();
        EXPECT_TRUE(entry.loaded());
        EXPECT_EQ(entry.getMetadata().getText(ID3V2::TIT2()).toStdString(), r.tagged ? "The Title" : "");
        if (r.tagged) {
            EXPECT_EQ(entry.getMetadata().getText(ID3V2::TPE1()).toStdString(), "The Artist");
        }
        EXPECT_GT(entry.dataLength(), 0u);
        // The fixture is a tone of 0.5 seconds; the range allows for encoder padding and for
        // lengths that are estimated.
        EXPECT_GT(entry.durationSeconds(), 0.3);
        EXPECT_LT(entry.durationSeconds(), 0.8);
        EXPECT_EQ(openDescriptorCount(), before);

        // a loaded entry never touches its file again, and copies carry the state with them
        ASSERT_EQ(std::remove(path.c_str()), 0);
        fileEntry copy = entry;
        EXPECT_NO_THROW(copy.load());
        EXPECT_TRUE(copy.loaded());
        EXPECT_EQ(copy.dataLength(), entry.dataLength());
        EXPECT_EQ(copy.getMetadata().getText(ID3V2::TIT2()), entry.getMetadata().getText(ID3V2::TIT2()));
    }
}

TEST(fileEntryLoad, aGivenStreamStaysTheCallers) {
    tempFolder folder;
    for (const char* name : {"given.mp3", "given.flac"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        makeAudioFile(path, "A", "B", "Given");
        std::FILE* mine = std::fopen(path.c_str(), "rb");
        ASSERT_NE(mine, nullptr);
        // Counted after the caller's stream is open, so an equal count later means that load
        // neither closed that stream nor left a descriptor of its own behind.
        const std::size_t before = openDescriptorCount();

        fileEntry entry{uniString::utf8(path)};
        entry.load(mine);
        EXPECT_EQ(entry.getMetadata().getText(ID3V2::TIT2()).toStdString(), "Given");
        EXPECT_EQ(openDescriptorCount(), before);
        // still open and readable from the start
        ASSERT_EQ(std::fseek(mine, 0, SEEK_SET), 0);
        char first[3] = {};
        EXPECT_EQ(std::fread(first, 1, 3, mine), 3u);
        // A result of 0 shows that the descriptor was still valid and had not been closed
        // underneath the stream.
        EXPECT_EQ(std::fclose(mine), 0);
    }
}

TEST(fileEntryLoad, failuresLeaveTheEntryUnloadedAndNothingOpen) {
    tempFolder folder;
    writeFile(folder.file("notes.txt"), "not audio");
    writeFile(folder.file("#!echo x"), "a file that happens to carry a command's name");
    writeFile(folder.file("broken.mp3"), std::string(4096, '\x55'));
    makeAudioFile(folder.file("good.wav"), "", "", "");

    struct row {
        std::string path;
        bool givenStream;
        std::string failure; // empty: any decoder failure
    };
    // The messages show the order of the checks: a missing file without an extension fails on
    // opening, while an existing one of unknown type fails on the decoder. The decoder is chosen
    // by path even when a stream is given. A path starting with "#!" is treated here as a plain
    // file name and is not run.
    const row rows[] = {
        {folder.file("missing.mp3"), false, "could not open file " + folder.file("missing.mp3")},
        {folder.file("notes.txt"), false, "There is no decoder registered for " + folder.file("notes.txt")},
        {folder.file("notes.txt"), true, "There is no decoder registered for " + folder.file("notes.txt")},
        {"#!/bin/echo nothing.mp3", false, "could not open file #!/bin/echo nothing.mp3"},
        {folder.file("#!echo x"), false, "There is no decoder registered for " + folder.file("#!echo x")},
        {folder.file("no-extension"), false, "could not open file " + folder.file("no-extension")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        // Opened before the count is taken, so the caller's own stream is part of both numbers.
        std::FILE* stream = r.givenStream ? std::fopen(r.path.c_str(), "rb") : nullptr;
        const std::size_t before = openDescriptorCount();
        fileEntry entry{uniString::utf8(r.path)};
        EXPECT_EQ(failureOf(entry, stream), r.failure);
        EXPECT_FALSE(entry.loaded());
        EXPECT_EQ(entry.dataLength(), 0u);
        EXPECT_EQ(openDescriptorCount(), before);
        if (stream) {
            EXPECT_EQ(std::fclose(stream), 0);
        }
    }

    // a stream whose descriptor is gone cannot be duplicated
    std::FILE* closedUnder = std::fopen(folder.file("good.wav").c_str(), "rb");
    ASSERT_NE(closedUnder, nullptr);
    const int fd = fileno(closedUnder);
    // The stream keeps the number of a descriptor that no longer exists, which makes dup() fail.
    // Nothing may hold that number when load runs; openDescriptorCount may borrow it for its
    // directory but gives it back.
    ASSERT_EQ(close(fd), 0);
    const std::size_t before = openDescriptorCount();
    fileEntry entry{uniString::utf8(folder.file("good.wav"))};
    EXPECT_EQ(failureOf(entry, closedUnder), "load dup() failed for file " + folder.file("good.wav"));
    EXPECT_EQ(openDescriptorCount(), before);
    std::fclose(closedUnder); // fails on the closed descriptor; frees the stream

    // a file the decoder refuses: loading may fail, but never leaves anything open, and a later
    // load of a repaired file succeeds
    fileEntry broken{uniString::utf8(folder.file("broken.mp3"))};
    const std::size_t beforeBroken = openDescriptorCount();
    // Either outcome is accepted, since a decoder may or may not reject these bytes. Only a throw
    // requires the entry to be unloaded, while the descriptor count must match in both cases.
    try {
        broken.load();
    } catch (const std::runtime_error&) {
        EXPECT_FALSE(broken.loaded());
    }
    EXPECT_EQ(openDescriptorCount(), beforeBroken);
}

TEST(fileEntryState, clearingAndTheSongRecord) {
    tempFolder folder;
    const std::string path = folder.file("t.wav");
    makeAudioFile(path, "", "", "");

    fileEntry entry{uniString::utf8(path)};
    entry.load();
    ASSERT_TRUE(entry.loaded());
    // clearMetadata drops the tags and lengths but keeps the path, so the entry can load again;
    // clear, further down, removes the path as well.
    entry.clearMetadata();
    EXPECT_FALSE(entry.loaded());
    EXPECT_EQ(entry.dataLength(), 0u);
    EXPECT_EQ(entry.durationSeconds(), 0.0);
    EXPECT_EQ(entry.fileEntryPath().toStdString(), path);
    entry.load(); // reads again after clearing
    EXPECT_TRUE(entry.loaded());
    entry.clear();
    EXPECT_TRUE(entry.empty());
    EXPECT_FALSE(entry.loaded());

    songRecord record;
    EXPECT_TRUE(record.current().empty());
    record.current() = fileEntry(uniString::utf8("now.mp3"));
    // The second argument is the largest size the look-ahead may reach: two entries fit a limit of
    // 2, and the third throws with its path in the message.
    record.addNext(fileEntry(uniString::utf8("a.mp3")), 2);
    record.addNext(fileEntry(uniString::utf8("b.mp3")), 2);
    try {
        record.addNext(fileEntry(uniString::utf8("c.mp3")), 2);
        ADD_FAILURE() << "a third entry went into a look-ahead of two";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "addNext look ahead list too large adding c.mp3");
    }
    record.soon() = record.lookAheadEntry(0);
    EXPECT_EQ(record.lookAheadEntry(1).fileEntryPath().toStdString(), "b.mp3");
    // An index past the end gives an empty entry instead of throwing; with two entries, 2 is the
    // first such index.
    EXPECT_TRUE(record.lookAheadEntry(2).empty());
    EXPECT_TRUE(record.lookAheadEntry(99).empty());

    // The copy must own its entries: clearing the original afterwards leaves all three parts of
    // the copy as they were.
    songRecord copy = record;
    record.clear();
    EXPECT_TRUE(record.current().empty());
    EXPECT_TRUE(record.lookAhead().empty());
    EXPECT_TRUE(record.soon().empty());
    EXPECT_EQ(copy.current().fileEntryPath().toStdString(), "now.mp3");
    EXPECT_EQ(copy.soon().fileEntryPath().toStdString(), "a.mp3");
    ASSERT_EQ(copy.lookAhead().size(), 2u);
}
