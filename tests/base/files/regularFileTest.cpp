// Files named by settings and lists: only regular files are used, and nothing blocks on the way.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "base/files/regularFile.h"
#include "tests/support/tempFolder.h"

TEST(RegularFile, OnlyARegularFileIsOpenedAndNothingBlocks) {
    testSupport::tempFolder folder;
    const std::string regular = folder.write("list.txt", "a\nb\n");
    const std::string fifo = folder.file("fifo");
    // Nobody opens the other end, so a plain blocking open for reading would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sub = folder.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string link = folder.file("zero.flac");
    // The link is followed: /dev/zero can be read without end, whatever the name's .flac ending
    // suggests.
    ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);

    // why is the exact message expected, and stays empty when the file opens.
    struct Case { std::string path; bool opens; std::string why; };
    const Case cases[] = {
        {regular, true, ""},
        {fifo, false, fifo + " is not a regular file"},
        {sub, false, sub + " is not a regular file"},
        {link, false, link + " is not a regular file"},
        {folder.file("missing"), false, "cannot open " + folder.file("missing") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string why;
        uniqueFile file = fopenRegularFile(c.path, why);
        EXPECT_EQ(file != nullptr, c.opens) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_EQ(isRegularFile(c.path), c.opens) << c.path;
    }
}

TEST(RegularFile, ReadRefusesAFileAboveItsLimitByName) {
    testSupport::tempFolder folder;
    const std::string path = folder.write("conf", std::string(100, 'x'));
    std::string content, why;
    EXPECT_TRUE(readRegularFile(path, 100, content, why));
    EXPECT_EQ(content.size(), 100u);
    // The limit is inclusive: 100 bytes pass at 100 and are refused at 99.
    EXPECT_FALSE(readRegularFile(path, 99, content, why));
    EXPECT_EQ(why, path + " is larger than 99 bytes");
    // content held 100 bytes from the read before, so a refused read has to clear it.
    EXPECT_TRUE(content.empty());
    // A device reports size 0, so a check of the size alone would let this endless source through.
    EXPECT_FALSE(readRegularFile("/dev/zero", 1 << 20, content, why));
    EXPECT_EQ(why, "/dev/zero is not a regular file");
}
