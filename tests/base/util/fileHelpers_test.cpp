/*
 * Exercises the glob and file helpers on real files in a temporary folder that is filled before
 * each test. Relative paths are tried by moving the process into that folder with a
 * workingDirectory object. The checks fix how failures are reported: the small wrappers answer
 * with false, 0, null or -1, while readFileToString throws with a message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/util/fileHelpers.h"
#include "base/util/pathHelpers.h"
#include "tests/base/util/workingDirectory.h"
#include "tests/support/tempFolder.h"

using uniString::utf8;

using testSupport::tempFolder;

namespace {

// Makes the comparison independent of the order in which globList returns names.
std::set<std::string> asSet(const std::vector<std::string>& names) {
    return std::set<std::string>(names.begin(), names.end());
}

class UtilGlobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(folder.file("music").c_str(), 0700), 0);
        folder.write("a.conf", "1");
        folder.write("b.conf", "2");
        folder.write("notes.txt", "3");
        folder.write("music/one.mp3", "");
        folder.write("music/two.mp3", "");
        folder.write("music/caf\xC3\xA9 [live].mp3", "");
    }
    tempFolder folder;
};

TEST_F(UtilGlobTest, PrefixRuleAndMatches) {
    workingDirectory here(folder.path());
    const std::string absolute = folder.path();
    struct globCase {
        std::string pattern;
        std::set<std::string> expected;
    };
    // Relative patterns come back with ./ in front unless they already start with ./ or ../, and
    // absolute ones keep their form: music/t*.mp3 gives ./music/two.mp3. No match, an empty
    // pattern and a missing folder all give an empty list.
    const globCase cases[] = {
        {"*.conf", {"./a.conf", "./b.conf"}},
        {"./*.conf", {"./a.conf", "./b.conf"}},
        {"music/t*.mp3", {"./music/two.mp3"}},
        {"../" + fileNameOf(absolute) + "/*.txt", {"../" + fileNameOf(absolute) + "/notes.txt"}},
        {absolute + "/music/o*.mp3", {absolute + "/music/one.mp3"}},
        {"music/caf*", {"./music/caf\xC3\xA9 [live].mp3"}},
        {"*.none", {}},
        {"", {}},
        {"/no/such/folder/*", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(asSet(globList(c.pattern)), c.expected);
        // globMatches uses the pattern unchanged, so relative patterns work from here too
        EXPECT_EQ(globMatches(c.pattern), !c.expected.empty());
    }
}

TEST_F(UtilGlobTest, FileWrappersReportThroughResults) {
    const utf8 conf(folder.file("a.conf"));
    const utf8 missing(folder.file("missing"));
    const utf8 accented(folder.file("music/caf\xC3\xA9 [live].mp3"));

    EXPECT_TRUE(fileExists(conf));
    EXPECT_TRUE(fileExists(accented));
    EXPECT_FALSE(fileExists(missing));
    EXPECT_TRUE(pathExists(folder.file("music")));
    EXPECT_FALSE(pathExists(folder.file("missing")));

    EXPECT_EQ(fileSize(conf), 1u);
    // A missing file reports size 0 rather than an error, so the size alone does not tell it from
    // an empty one.
    EXPECT_EQ(fileSize(missing), 0u);

    struct stat record;
    EXPECT_EQ(fileStat(conf.charPtr(), &record), 0);
    EXPECT_EQ(record.st_size, 1);
    EXPECT_EQ(fileStat(missing.charPtr(), &record), -1);
    EXPECT_EQ(fileStat(nullptr, &record), -1);

    EXPECT_EQ(fileOpen(missing, "rb"), nullptr);
    std::FILE* f = fileOpen(accented, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hello", f);
    // Closing flushes the buffered text; before that the size on disk could still be 0.
    std::fclose(f);
    EXPECT_EQ(fileSize(accented), 5u);
    EXPECT_EQ(readFileToString(accented.toStdString()), "hello");

    EXPECT_EQ(fileUnlink(accented), 0);
    EXPECT_FALSE(fileExists(accented));
    EXPECT_EQ(fileUnlink(accented), -1);
}

TEST_F(UtilGlobTest, WholeFilesAndWorkingDirectory) {
    // The length is given because the data starts with a zero byte. The literal is split after
    // \x1A since the e of end is a hex digit and would join the escape.
    const std::string binary("\0\x01\xFF\r\n\x1A" "end", 9);
    folder.write("binary", binary);
    EXPECT_EQ(readFileToString(folder.file("binary")), binary);
    EXPECT_EQ(readFileToString(folder.file("music/one.mp3")), "");

    struct errorCase {
        std::string path;
        std::string error;
    };
    const errorCase errors[] = {
        {"", "File name is empty"},
        {folder.file("missing"), "Failed to open " + folder.file("missing")},
    };
    for (const auto& e : errors) {
        try {
            readFileToString(e.path);
            ADD_FAILURE() << "no exception for " << e.path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), e.error);
        }
    }

    workingDirectory here(folder.path());
    char real[4096];
    // The temporary path may contain symbolic links, while the working directory is expected with
    // them resolved.
    ASSERT_NE(realpath(folder.path().c_str(), real), nullptr);
    EXPECT_EQ(currentWorkingDirectory(), std::string(real) + "/");
    {
        workingDirectory root("/");
        // The root already ends in a slash, so no second one is added.
        EXPECT_EQ(currentWorkingDirectory(), "/");
    }
}

} // namespace
