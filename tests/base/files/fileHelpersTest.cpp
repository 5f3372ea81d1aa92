// The file helpers the writers share: what a file was (fingerprint), a temporary beside a target, the
// copy loop.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/files/copyStream.h"
#include "base/files/fileFingerprint.h"
#include "base/files/regularFile.h"
#include "base/files/safeFileReplace.h"
#include "base/files/temporaryFile.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

namespace {

using testSupport::readFile;
using testSupport::writeFile;

TEST(fileFingerprint, tellsEveryChangeOfTheFile)
{
    // Each change runs on a fresh file holding genre=Rock, after its fingerprint is taken; changed
    // is the answer expected from changedOnDisk().
    struct row {
        const char* name;
        std::function<void(const std::string& path, const std::string& folder)> change;
        bool changed;
    };
    const row rows[] = {
        {"nothing", [](const std::string&, const std::string&) {}, false},
        {"read again", [](const std::string& path, const std::string&) { readFile(path); }, false},
        {"other bytes, same size and time",
         [](const std::string& path, const std::string&) {
             // genre=Folk is as long as genre=Rock and the time is kept, so size and modification
             // time alone cannot tell the two apart. A failed ASSERT in here leaves only the
             // lambda, not the test.
             ASSERT_TRUE(testSupport::writeFileKeepingTime(path, "genre=Folk\n"));
         },
         true},
        {"longer", [](const std::string& path, const std::string&) { writeFile(path, "genre=Rock\n\n"); }, true},
        {"the same bytes in a new file renamed over it",
         [](const std::string& path, const std::string& folder) {
             struct stat before {};
             ASSERT_EQ(stat(path.c_str(), &before), 0);
             const std::string other = folder + "/other";
             writeFile(other, "genre=Rock\n");
             // The new file gets the old one's times and has the same bytes, so the fingerprint
             // has to notice that it is another file. Both exist at once before the rename, so
             // they cannot share an inode.
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
             ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
         },
         true},
        {"removed: nothing left to lose", [](const std::string& path, const std::string&) { unlink(path.c_str()); },
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        testSupport::tempFolder folder;
        const std::string path = folder.file("main.conf");
        writeFile(path, "genre=Rock\n");
        const fileFingerprint seen = fileFingerprint::ofPath(path);
        ASSERT_TRUE(seen.taken());
        r.change(path, folder.path());
        EXPECT_EQ(seen.changedOnDisk(path), r.changed);
    }

    testSupport::tempFolder folder;
    const std::string path = folder.file("later.conf");
    // A default fingerprint was never taken and reports no change whatever is on disk. One taken
    // of a missing path remembers that absence, so a file appearing there later counts as a
    // change.
    EXPECT_FALSE(fileFingerprint().changedOnDisk(path)) << "nothing taken holds nothing back";
    const fileFingerprint none = fileFingerprint::ofPath(path);
    EXPECT_FALSE(none.changedOnDisk(path));
    writeFile(path, "x");
    EXPECT_TRUE(none.changedOnDisk(path)) << "a file made where there was none";
    EXPECT_FALSE(fileFingerprint().changedOnDisk(path));
}

TEST(fileFingerprint, aSafeReplaceKnowsWhatItWrote)
{
    testSupport::tempFolder folder;
    const std::string path = folder.file("calendar.xml");
    writeFile(path, "old");
    safeFileReplace file(path, true);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(std::string("new content")));
    ASSERT_TRUE(file.commit());
    // written() describes the file as the commit left it, so a writer can tell its own replacement
    // from a later change.
    EXPECT_TRUE(file.written() == fileFingerprint::ofPath(path));
    EXPECT_FALSE(file.written().changedOnDisk(path));
    // Eleven bytes as before and the same time: only the content differs.
    ASSERT_TRUE(testSupport::writeFileKeepingTime(path, "new CONTENT"));
    EXPECT_TRUE(file.written().changedOnDisk(path));
}

TEST(temporaryFile, replacesItsTargetOnlyWhenFinishedAndLeavesNothingBehind)
{
    testSupport::tempFolder folder;
    const std::string target = folder.file("a.mp3");
    const std::string name = target + "_tmp";
    writeFile(target, "original");
    {
        // The block ends the object's life before finish() or replaceTarget(), so its destructor
        // has to remove the temporary.
        temporaryFile tmp(name, target);
        ASSERT_TRUE(tmp.open());
        ASSERT_TRUE(tmp.write("abandoned", 9));
    }
    EXPECT_FALSE(isRegularFile(name)) << "an abandoned temporary stays";
    EXPECT_EQ(readFile(target), "original");

    writeFile(name, "planted");
    {
        temporaryFile tmp(name, target);
        // open() refuses a name already in use, and from then on the object must leave that file
        // alone, neither renaming it over the target nor removing it in its destructor.
        EXPECT_FALSE(tmp.open());
        EXPECT_FALSE(tmp.replaceTarget());
    }
    EXPECT_EQ(readFile(name), "planted") << "a file it did not make is not its to remove";
    unlink(name.c_str());

    {
        temporaryFile tmp(name, target);
        ASSERT_TRUE(tmp.open());
        ASSERT_TRUE(tmp.write("tagged", 6));
        // The order is open, write, finish, replaceTarget. An early replace is refused, and the
        // same object can still go on to finish.
        EXPECT_FALSE(tmp.replaceTarget()) << "replaced before it was finished";
        ASSERT_TRUE(tmp.finish());
        ASSERT_TRUE(tmp.replaceTarget());
    }
    EXPECT_EQ(readFile(target), "tagged");
    EXPECT_FALSE(isRegularFile(name));
}

TEST(copyStream, copiesTheRestAndNamesWhatFailed)
{
    testSupport::tempFolder folder;
    std::string content;
    for (int i = 0; content.size() < 200000; ++i)
        content += std::to_string(i) + ",";
    const std::string path = folder.file("source");
    writeFile(path, content);
    std::string why;
    uniqueFile in = fopenRegularFile(path, why);
    ASSERT_TRUE(in);
    // The first ten bytes are "0,1,2,3,4,", so the copy has to begin at "5,": it starts at the
    // stream's position, not at the file's start.
    ASSERT_EQ(std::fseek(in.get(), 10, SEEK_SET), 0);
    std::string copied;
    EXPECT_EQ(copyStream(in.get(),
                         [&](const void* data, std::size_t size) {
                             copied.append(static_cast<const char*>(data), size);
                             return true;
                         }),
              copyResult::done);
    EXPECT_TRUE(copied == content.substr(10)) << copied.size();

    ASSERT_EQ(std::fseek(in.get(), 0, SEEK_SET), 0);
    int calls = 0;
    // The callback takes the first block and refuses the second; two calls show that copying stops
    // at the refusal.
    EXPECT_EQ(copyStream(in.get(), [&](const void*, std::size_t) { return ++calls < 2; }), copyResult::writeFailed);
    EXPECT_EQ(calls, 2);

    // On Linux fopen can open a folder for reading, but reading from it fails with EISDIR, an easy
    // way to get a read error.
    uniqueFile folderStream(std::fopen(folder.path().c_str(), "rb"));
    ASSERT_TRUE(folderStream);
    EXPECT_EQ(copyStream(folderStream.get(), [](const void*, std::size_t) { return true; }), copyResult::readFailed);
}

} // namespace
