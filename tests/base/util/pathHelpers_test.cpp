/*
 * Checks how a path is split into file name and extension and how its separators are unified,
 * using tables of paths. Each row goes through both the std::string and the utf8 overload, so the
 * two must give the same answer.
 */
#include <gtest/gtest.h>

#include "base/util/pathHelpers.h"

using uniString::utf8;

namespace {

struct pathCase {
    std::string path;
    const char* name;
    const char* extension;
};

TEST(UtilPathHelpers, NameAndExtension) {
    // The extension is whatever follows the last dot of the whole path, not of the file name:
    // "my.dir/file" has its only dot in the folder and gives "dir/file".
    const pathCase cases[] = {
        {"/music/a.tar.gz", "a.tar.gz", "gz"},
        {"bare", "bare", ""},
        {"dir/", "", ""},
        {"my.dir/file", "file", "dir/file"},
        {"/x/Song.MP3", "Song.MP3", "MP3"},
        {"trailing.", "trailing.", ""},
        {".hidden", ".hidden", "hidden"},
        {"caf\xC3\xA9.ogg", "caf\xC3\xA9.ogg", "ogg"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileNameOf(c.path), c.name);
        EXPECT_EQ(fileNameOf(utf8(c.path)).toStdString(), c.name);
        EXPECT_EQ(fileExtension(c.path), c.extension);
        EXPECT_EQ(fileExtension(utf8(c.path)).toStdString(), c.extension);
    }
}

TEST(UtilPathHelpers, BackslashesBecomeSlashes) {
    struct separatorCase {
        std::string path;
        const char* expected;
        bool changed;
    };
    const separatorCase cases[] = {
        {"a\\b\\c", "a/b/c", true},
        {"a/b", "a/b", false},
        {"", "", false},
        {"\\\\server\\share\\", "//server/share/", true},
        {"\\", "/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        utf8 asUtf8(c.path);
        // The helper edits its argument in place and returns whether it replaced anything, so this
        // call must precede the comparison of the text.
        EXPECT_EQ(normalizePathSeparators(asUtf8), c.changed);
        EXPECT_EQ(asUtf8.toStdString(), c.expected);
        std::string asString = c.path;
        EXPECT_EQ(normalizePathSeparators(asString), c.changed);
        EXPECT_EQ(asString, c.expected);
    }
}

} // namespace
