// Safe replacement of a file's content: nothing is lost when a write fails, links and modes are kept.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/files/safeFileReplace.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

namespace {

// GoogleTest builds a new fixture for each test, so each starts with its own folder and entries()
// shows what that test left there.
class SafeFileReplace : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_folder.file(name); }
    static void put(const std::string& file, const std::string& content) { testSupport::writeFile(file, content); }
    static std::string get(const std::string& file) { return testSupport::readFile(file); }
    static mode_t modeOf(const std::string& file)
    {
        // 07777 keeps the setuid, setgid and sticky bits beside the permissions. A missing file
        // gives 0, just like a file with no bits set.
        struct stat info {};
        return stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(m_folder.path().c_str()), closedir);
        while (dirent* entry = readdir(dir.get()))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        // readdir() gives no fixed order; sorting lets the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool replace(const std::string& file, const std::string& content)
    {
        safeFileReplace writer(file);
        // The chain stops at the first step that fails, and the writer then ends uncommitted.
        return writer.open() && writer.write(content) && writer.commit();
    }

    static bool replaceExactly(const std::string& file, const std::string& content)
    {
        safeFileReplace writer(file, true);
        return writer.open() && writer.write(content) && writer.commit();
    }

    testSupport::tempFolder m_folder;
};

TEST_F(SafeFileReplace, NewAndExistingFilesGetTheirModes)
{
    struct modeCase {
        const char* name;
        mode_t before; // 0: the file does not exist yet
        mode_t after;
    };
    // Write permission for group and others is dropped, 0664 and 0666 both giving 0644, while a
    // file without it keeps its mode. A new file gets 0600.
    const modeCase cases[] = {
        {"new.conf", 0, 0600},
        {"shared.conf", 0664, 0644},
        {"open.conf", 0666, 0644},
        {"private.conf", 0600, 0600},
        {"readonly.conf", 0440, 0440},
    };
    for (const modeCase& t : cases) {
        SCOPED_TRACE(t.name);
        const std::string file = path(t.name);
        if (t.before) {
            put(file, "old content that is longer than the new one\n");
            // chmod sets the mode exactly, which creating the file under a umask might not.
            ASSERT_EQ(chmod(file.c_str(), t.before), 0);
        }
        ASSERT_TRUE(replace(file, "new\n"));
        EXPECT_EQ(get(file), "new\n");
        EXPECT_EQ(modeOf(file), t.after);
    }
    // no temporary file is left behind
    EXPECT_EQ(entries().size(), 5u);
}

TEST_F(SafeFileReplace, SymbolicLinkStaysAndItsTargetIsReplaced)
{
    ASSERT_EQ(mkdir(path("real").c_str(), 0700), 0);
    put(path("real/target.conf"), "old\n");
    // The link's text is relative to the folder the link is in, not to the working directory, so
    // the writer has to resolve it from there.
    ASSERT_EQ(symlink("real/target.conf", path("link.conf").c_str()), 0);
    ASSERT_TRUE(replace(path("link.conf"), "new\n"));
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and never show a link.
    ASSERT_EQ(lstat(path("link.conf").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(get(path("real/target.conf")), "new\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.conf", "real"}));
}

TEST_F(SafeFileReplace, OpenFailures)
{
    safeFileReplace missingFolder(path("no/such/folder.conf"));
    EXPECT_FALSE(missingFolder.open());
    // After a failed open, write() and commit() must return false as well.
    EXPECT_FALSE(missingFolder.write("x"));
    EXPECT_FALSE(missingFolder.commit());

    safeFileReplace noName("");
    EXPECT_FALSE(noName.open());

    ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
    safeFileReplace folder(path("adir"));
    EXPECT_FALSE(folder.open());
}

TEST_F(SafeFileReplace, AbandonedWriteLeavesTheOriginal)
{
    const std::string file = path("keep.conf");
    put(file, "original\n");
    {
        safeFileReplace writer(file);
        ASSERT_TRUE(writer.open());
        // Without a commit, the destructor at the end of the block has to remove the temporary.
        ASSERT_TRUE(writer.write("half"));
    }
    EXPECT_EQ(get(file), "original\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"keep.conf"}));
}

// The file size limit makes a write short inside a child; the original and the folder stay as they were.
TEST_F(SafeFileReplace, ShortWriteLeavesTheOriginal)
{
    const std::string file = path("keep.conf");
    const std::string original(4000, 'o');
    put(file, original);
    // The size limit would hold for the whole test process, so a child takes it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Passing the limit raises SIGXFSZ, which ends a process by default; with it ignored, the
        // write fails with EFBIG instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 1000;
        setrlimit(RLIMIT_FSIZE, &limit);
        safeFileReplace writer(file);
        if (!writer.open())
            _exit(3);
        const bool first = writer.write(std::string(600, 'a'));
        // 600 bytes fit under 1000, but only 400 of the next 600 do. The failure sticks: one more
        // byte and the commit are refused as well.
        const bool second = writer.write(std::string(600, 'b'));
        const bool third = writer.write("c");
        const bool committed = writer.commit();
        // _exit skips destructors, so the child does not tear down the fixture its parent still
        // uses. The writer's destructor does not run either, so the temporary has to be gone
        // before this point. 3 means the open failed, 1 a wrong result.
        _exit(first && !second && !third && !committed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(get(file), original);
    EXPECT_EQ(entries(), (std::vector<std::string>{"keep.conf"}));
}

// A folder that takes no new file: the file is rewritten in place and the caller is told. A folder only root may
// write, and a file another user may write, show it when the child drops to that user.
TEST_F(SafeFileReplace, FolderWithoutRoomForATemporaryFileRewritesInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const uid_t nobody = 65534;
    // The other user has to pass through this folder to reach the file.
    ASSERT_EQ(chmod(m_folder.path().c_str(), 0755), 0);
    // Owned by root with 0755, it lets the other user enter but not create a temporary.
    ASSERT_EQ(mkdir(path("locked").c_str(), 0755), 0);
    const std::string file = path("locked/station.conf");
    put(file, "old content, longer than the new one\n");
    ASSERT_EQ(chown(file.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(file.c_str(), 0664), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since after setuid() the process may no longer change it.
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(3);
        safeFileReplace writer(file);
        const bool ok = writer.open() && writer.write("new\n") && writer.commit();
        // Success alone is not enough: inPlace() must tell the caller that the file was rewritten
        // without a temporary.
        _exit(ok && writer.inPlace() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(get(file), "new\n");
    EXPECT_EQ(modeOf(file), 0644u);
}

// With the exact ownership asked for, the replacement has the file's very mode, owner and group, and a
// folder without room for a temporary is no reason to write in place: it is refused and nothing changes.
TEST_F(SafeFileReplace, ExactOwnershipIsKeptOrNothingIsReplaced)
{
    // 02775 checks that the setgid bit survives, and 0444 that a read-only file is replaced
    // without gaining write permission.
    const mode_t modes[] = {0664, 0666, 0640, 02775, 0444};
    for (mode_t mode : modes) {
        SCOPED_TRACE(mode);
        const std::string file = path("song.mp3");
        put(file, "old\n");
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        safeFileReplace writer(file, true);
        ASSERT_TRUE(writer.open() && writer.write("new\n") && writer.commit());
        EXPECT_EQ(get(file), "new\n");
        EXPECT_EQ(modeOf(file), mode);
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "owner and locked folder need root to act as another user";
    const uid_t nobody = 65534;
    const std::string owned = path("owned.mp3");
    put(owned, "old\n");
    // Owner and group both differ from root's, so neither can match by default.
    ASSERT_EQ(chown(owned.c_str(), nobody, 4242), 0);
    ASSERT_TRUE(replaceExactly(owned, "new\n"));
    struct stat info {};
    ASSERT_EQ(stat(owned.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody);
    EXPECT_EQ(info.st_gid, 4242u);

    // another user's process cannot give the replacement the file's owner: refused, the file untouched
    ASSERT_EQ(chmod(m_folder.path().c_str(), 0777), 0);
    const std::string foreign = path("foreign.mp3");
    put(foreign, "old\n");
    // Folder and file are both writable for the other user, so what stands in the way is the
    // owner, which it cannot set to root.
    ASSERT_EQ(chmod(foreign.c_str(), 0666), 0);
    ASSERT_EQ(mkdir(path("locked").c_str(), 0755), 0);
    const std::string locked = path("locked/song.mp3");
    put(locked, "old\n");
    // Here the owner would fit, but the folder takes no temporary; without exact ownership this is
    // the case that is rewritten in place.
    ASSERT_EQ(chown(locked.c_str(), nobody, nobody), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(3);
        _exit(!replaceExactly(foreign, "new\n") && !replaceExactly(locked, "new\n") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(get(foreign), "old\n");
    EXPECT_EQ(get(locked), "old\n");
    // No temporary may remain, not even from the two refusals.
    EXPECT_EQ(entries(), (std::vector<std::string>{"foreign.mp3", "locked", "owned.mp3", "song.mp3"}));
}

} // namespace
