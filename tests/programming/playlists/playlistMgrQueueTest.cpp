// The registry and the queue: priority order of the main, priority-folder and calendar records,
// the reload that replaces only the main record, deletion and stored lists.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "programming/playlists/playlistLog.h"
#include "tests/programming/playlists/playlistMgrTestSupport.h"
#include "tests/support/channelCapture.h"

using namespace playlistMgrTest;

namespace {

// Two ways to register behave differently for a known name: registerPlaylists leaves the stored
// path alone, while registerPlaylist overwrites it.
TEST(PlaylistMgrQueue, RegistrationKeepsTheFirstPathOfAName)
{
    playlistMgr manager;
    EXPECT_TRUE(manager.copyRegistry().empty());
    manager.registerPlaylists({{"a", "/p/a.lst"}, {"b", "/p/b.lst"}});
    // b is known already, so /q/b.lst is dropped, while c from the same call is still added.
    manager.registerPlaylists({{"b", "/q/b.lst"}, {"c", "/p/c.lst"}});
    const playlistMgr::registry_t expected = {{"a", "/p/a.lst"}, {"b", "/p/b.lst"}, {"c", "/p/c.lst"}};
    playlistMgr::registry_t copy = manager.copyRegistry();
    EXPECT_EQ(copy, expected);
    // the admin registration replaces the path
    manager.registerPlaylist("b", "/q/b.lst", false);
    // The copy taken earlier does not change with the registry, so a caller can go through it
    // without holding a lock.
    EXPECT_EQ(copy, expected);
    EXPECT_EQ(manager.copyRegistry().at("b"), uniString::utf8("/q/b.lst"));
}

// One thread adds 500 different names while the other keeps copying. Nothing is removed, so the
// sizes seen may stand still or grow; a smaller one would mean a copy taken in the middle of a
// change.
TEST(PlaylistMgrQueue, CopiesWhileAnotherThreadRegisters)
{
    playlistMgr manager;
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i)
            manager.registerPlaylists({{std::to_string(i), "/p/" + std::to_string(i)}});
    });
    std::size_t last = 0;
    for (int i = 0; i < 500; ++i) {
        const std::size_t size = manager.copyRegistry().size();
        // EXPECT rather than ASSERT: a return from here would destroy a thread that has not been
        // joined, and that ends the whole process.
        EXPECT_GE(size, last);
        last = size;
    }
    writer.join();
    EXPECT_EQ(manager.copyRegistry().size(), 500u);
}

// main 0 at the back, calendar lists of equal priority newest first, the priority list in front;
// each finished record hands its id over, and the priority list leaves the registry
TEST(PlaylistMgrQueue, RecordsPlayByPriority)
{
    station s;
    const std::string priority = s.folder() + "/priority";
    const std::string archive = s.folder() + "/archive";
    std::filesystem::create_directories(priority);
    std::filesystem::create_directories(archive);
    const std::string main = s.list("main.lst", "a.mp3\nb.mp3\n");
    s.list("first.lst", "c.mp3\n");
    s.list("second.lst", "d.mp3\n");
    optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "0"}, {"playlistdebug", "1"}});
    channelCapture log(playlistLog());

    // The number 7 ends the registry name of a priority list, after its last extension is cut off:
    // news.lst.tmp becomes news.lst_7 and later.lst becomes later_7.
    managerUnderTest m({7});
    m.manager.loadMainPlaylist(main, priority, archive);
    m.manager.registerPlaylists({{"first", s.file("first.lst")}, {"second", s.file("second.lst")}});
    // Both lists get priority 5. The one activated later goes in front, so second (12) will play
    // before first (11).
    EXPECT_TRUE(m.manager.activatePlaylist(11, "first", false, 5, false, 0, 0));
    EXPECT_TRUE(m.manager.activatePlaylist(12, "second", false, 5, false, 0, 0));
    // a new main record takes the place of the old one, not of a calendar list
    EXPECT_TRUE(m.manager.activatePlaylist(-1, "main", true, 0, false, 0, 0));
    // The last extension is .tmp, not .lst, and the list is taken all the same.
    writeFile(priority + "/news.lst.tmp", s.file("e.mp3") + "\n" + s.file("f.mp3") + "\n");

    // The request itself looks into the priority folder, moves the file to the archive, registers
    // it and answers with its first entry, as the checks below follow step by step.
    EXPECT_EQ(nextPaths(m.manager, 1), std::vector<std::string>{s.file("e.mp3")});
    EXPECT_FALSE(std::filesystem::exists(priority + "/news.lst.tmp"));
    EXPECT_TRUE(std::filesystem::exists(archive + "/news.lst.tmp"));
    EXPECT_EQ(m.manager.copyRegistry().count("news.lst_7"), 1u);
    uniString::utf8 name, file, track, next;
    m.manager.getStatus(name, file, track, next);
    EXPECT_EQ(name, uniString::utf8("news.lst_7"));
    // The status names the file at its new place in the archive, not where it was dropped.
    EXPECT_EQ(file, uniString::utf8(archive + "/news.lst.tmp"));
    EXPECT_EQ(track, uniString::utf8(s.file("e.mp3")));

    // a second list waits while the first still has entries
    writeFile(priority + "/later.lst", s.file("a.mp3") + "\n");
    EXPECT_EQ(nextPaths(m.manager, 1), std::vector<std::string>{s.file("f.mp3")});
    EXPECT_TRUE(std::filesystem::exists(priority + "/later.lst"));

    // once the news list has nothing left the later list is found and goes in front of it
    EXPECT_EQ(nextPaths(m.manager, 1), std::vector<std::string>{s.file("a.mp3")});
    EXPECT_FALSE(std::filesystem::exists(priority + "/later.lst"));

    // The a.mp3 of the request before came from later.lst. The main list has not been touched yet
    // and so starts at its own a.mp3 here, after both calendar lists have given their one entry.
    EXPECT_EQ(nextPaths(m.manager, 4),
              (std::vector<std::string>{s.file("d.mp3"), s.file("c.mp3"), s.file("a.mp3"), s.file("b.mp3")}));
    // The two -2 belong to the priority lists, followed by the calendar ids in the order in which
    // those lists ended. The main record that was replaced reports no id.
    EXPECT_EQ(*m.finishedIds, (std::vector<int32_t>{-2, -2, 12, 11}));
    // finished priority lists leave the registry; their files stay in the archive
    EXPECT_EQ(m.manager.copyRegistry().count("news.lst_7"), 0u);
    EXPECT_EQ(m.manager.copyRegistry().count("later_7"), 0u);
    EXPECT_TRUE(std::filesystem::exists(archive + "/news.lst.tmp"));
    EXPECT_TRUE(std::filesystem::exists(archive + "/later.lst"));
    m.manager.getStatus(name, file, track, next);
    EXPECT_EQ(name, uniString::utf8("main"));
    EXPECT_EQ(file, uniString::utf8(main));
    EXPECT_EQ(log.count('E', "[PLAYLISTMGR] Error unregistering priority playlist"), 0);
}

// The reload is asked for while a calendar list is in front, so the main record has to be
// exchanged behind the list that plays.
TEST(PlaylistMgrQueue, ReloadReplacesOnlyTheMainRecord)
{
    station s;
    const std::string main = s.list("main.lst", "a.mp3\nb.mp3\n");
    s.list("show.lst", "c.mp3\nd.mp3\n");
    optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "1"}});
    channelCapture log(playlistLog());

    managerUnderTest m;
    m.manager.loadMainPlaylist(main, "", "");
    m.manager.registerPlaylists({{"show", s.file("show.lst")}});
    EXPECT_EQ(nextPaths(m.manager, 1), std::vector<std::string>{s.file("a.mp3")});
    ASSERT_TRUE(m.manager.activatePlaylist(3, "show", false, 5, false, 0, 0));

    writeFile(main, "e.mp3\nf.mp3\n");
    // A flag shared by the whole program: the next getNextFile call acts on it and sets it back to
    // 0, even when its answer comes from another list.
    playlistReloadRequest = 1;
    EXPECT_EQ(nextPaths(m.manager, 1), std::vector<std::string>{s.file("c.mp3")});
    EXPECT_EQ(playlistReloadRequest.load(), 0);
    // the show plays on; after it, one main record, read afresh from its file
    EXPECT_EQ(nextPaths(m.manager, 5), (std::vector<std::string>{s.file("d.mp3"), s.file("e.mp3"), s.file("f.mp3"),
                                                                 s.file("e.mp3"), s.file("f.mp3")}));
    // One line for the first load and one for the reload. The second pass over e and f adds none,
    // so it is served from the cached entries.
    EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Caching playlist " + main), 2);
}

// A reload is tried out before the old record is given up: it needs a command entry or at least
// one entry that names an existing file. Otherwise the old record stays, with its position.
TEST(PlaylistMgrQueue, AReloadThatGivesNothingPlayableKeepsTheListThatPlays)
{
    struct row {
        const char* name;
        std::string content; // the new main list
        bool taken;          // the reload replaces the list
    };
    // The bytes 0xFE and 0xFF do not occur in valid UTF-8, so these lines also try the reader with
    // text it cannot decode. The number makes each line different.
    std::string garbage;
    for (int i = 0; i < 4000; ++i)
        garbage += std::string("\x01\xfe junk ") + std::to_string(i * 7919) + "\xff\n";
    const row rows[] = {
        {"garbage", garbage, false},
        {"empty", "", false},
        {"only missing files and a folder", "gone.mp3\nalso-gone-*.mp3\n.\n", false},
        {"one existing file among missing ones", "gone.mp3\ne.mp3\n", true},
        {"a command entry", "#!echo x.mp3\n", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        station s;
        const std::string main = s.list("main.lst", "a.mp3\nb.mp3\n");
        optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "0"}});
        managerUnderTest m;
        m.manager.loadMainPlaylist(main, "", "");
        // Plays one entry before the reload, so that a kept list must go on with b.mp3; a list
        // that was loaded again or rewound would answer a.mp3.
        EXPECT_EQ(nextPaths(m.manager, 1), std::vector<std::string>{s.file("a.mp3")});

        // Capturing starts after the first load, so the lines counted below come from the reload
        // and the requests after it.
        channelCapture log(playlistLog());
        writeFile(main, r.content);
        playlistReloadRequest = 1;
        const std::string next = currentOf(m.manager.getNextFile());
        const std::vector<std::string> warnings = log.ofType('W');
        if (r.taken) {
            // The rows that are taken begin with different entries, so the check is just that the
            // old list did not play on.
            EXPECT_NE(next, s.file("b.mp3"));
            EXPECT_EQ(log.countPrefix("[PLAYLISTMGR] Reload of playlist"), 0);
            continue;
        }
        // the old list plays on where it was
        EXPECT_EQ(next, s.file("b.mp3"));
        EXPECT_EQ(nextPaths(m.manager, 2), (std::vector<std::string>{s.file("a.mp3"), s.file("b.mp3")}));
        // However many entries are missing, the refusal is one warning; the thousands of junk
        // lines must not each produce one.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "[PLAYLISTMGR] Reload of playlist " + main +
                                   " gave no entry that names an existing file; the list that plays is kept");
        EXPECT_TRUE(log.ofType('E').empty());
    }
}

// The child does the whole check under an ordinary user and reports through its exit code, since a
// failed EXPECT there would be recorded only in the child's copy of the test state.
TEST(PlaylistMgrQueue, AReloadOfAListThatCannotBeReadSaysWhy)
{
    station s;
    const std::string main = s.list("main.lst", "a.mp3\nb.mp3\n");
    // the superuser reads any file: the check runs in a child without that right
    ASSERT_EQ(chmod(s.folder().c_str(), 0755), 0);
    // The child must own the list: once it has given up its rights, only the owner may still
    // change the file's mode, which it does further down.
    ASSERT_EQ(chown(main.c_str(), 65534, 65534), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: after setuid the process no longer has the right to change its
        // group. A run that is not under the superuser skips the switch.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "0"}});
        managerUnderTest m;
        m.manager.loadMainPlaylist(main, "", "");
        if (currentOf(m.manager.getNextFile()) != s.file("a.mp3"))
            _exit(3);
        channelCapture log(playlistLog());
        // Mode 0 locks out the owner too, while the file stays in place: the reload finds a list
        // that exists but cannot be opened.
        chmod(main.c_str(), 0);
        playlistReloadRequest = 1;
        if (currentOf(m.manager.getNextFile()) != s.file("b.mp3"))
            _exit(4);
        const std::vector<std::string> warnings = log.ofType('W');
        // The warning must give the reason, permission denied, and not the text used for a list
        // without a playable entry.
        const std::string expected = "[PLAYLISTMGR] Reload of playlist " + main +
                                     " failed: permission denied for playlist file " + main +
                                     "; the list that plays is kept";
        if (warnings.size() != 1 || warnings[0] != expected || log.count('E', "no playlist file found") != 0)
            _exit(5);
        _exit(0);
    }
    int status = 0;
    // Waits for this very child. Only after WIFEXITED holds does the exit code mean anything; a
    // child killed by a signal fails there.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no user to become, 3: no start, 4: the list did not play on, "
                                         "5: not one warning saying permission denied";
}

// Neither a failed activation nor a deactivation may leave anything queued or report a calendar id
// as finished.
TEST(PlaylistMgrQueue, CalendarDeactivationAndActivationFailures)
{
    station s;
    s.list("show.lst", "c.mp3\n");
    optionScope options(optionList{{"shuffle", "0"}});
    channelCapture log(playlistLog());
    managerUnderTest m;
    // gone.lst does not exist. Registering it succeeds all the same, because the file is looked at
    // only when the list is activated.
    m.manager.registerPlaylists({{"show", s.file("show.lst")}, {"gone", s.file("gone.lst")}});

    EXPECT_FALSE(m.manager.activatePlaylist(4, "nothing", true, 1, false, 0, 0));
    EXPECT_EQ(log.count('E', "[PLAYLISTMGR] Could not activate playlist `nothing' because not registered (make sure to "
                             "use the symbolic name for the playlist (playlistfilename_XX for the playlist)"),
              1);
    EXPECT_FALSE(m.manager.activatePlaylist(4, "gone", true, 1, false, 0, 0));
    EXPECT_EQ(log.count('E', "[PLAYLISTMGR] Could not activate playlist `gone' because no playlist file found " +
                                 s.file("gone.lst")),
              1);

    ASSERT_TRUE(m.manager.activatePlaylist(4, "show", true, 1, false, 0, 0));
    m.manager.deactivateByCalendarID(4);
    // The second call finds no record with id 4 any more. It does not throw and logs just an
    // information line, so deactivating twice does no harm.
    m.manager.deactivateByCalendarID(4);
    EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Deactivating playlist=show id=4"), 1);
    EXPECT_EQ(log.count('I', "[PLAYLISTMGR] Could not deactivate playlist with calendar id 4. It was not found."), 1);
    // No main list was loaded, so the queue is empty now, and the answer is an empty record, not
    // an exception.
    EXPECT_TRUE(m.manager.getNextFile().current().empty());
    // A list taken out by deactivation did not run dry, so its id is not handed over.
    EXPECT_TRUE(m.finishedIds->empty());
}

TEST(PlaylistMgrQueue, MainListWithAnAudioExtensionIsRefused)
{
    station s;
    channelCapture log(playlistLog());
    managerUnderTest m;
    m.manager.loadMainPlaylist(s.file("a.mp3"), "", "");
    EXPECT_EQ(log.count('E', "[PLAYLISTMGR] Playlist file's extension matches supported source media files - "
                             "aborting playlist loading"),
              1);
    // The refusal comes before the registration, so neither a name nor a queue entry is left
    // behind.
    EXPECT_TRUE(m.manager.copyRegistry().empty());
    EXPECT_TRUE(m.manager.getNextFile().current().empty());
}

// With the delete-file flag set, the name always goes, but the file goes only when its path, with
// links and dots resolved, lies in the archive.
TEST(PlaylistMgrQueue, DeletionRemovesOnlyFilesOfTheArchive)
{
    station s;
    const std::string archive = s.folder() + "/archive";
    std::filesystem::create_directories(archive);
    // A second way into the archive: a path through this link does not begin with the archive's
    // path but leads to the same folder.
    std::filesystem::create_directory_symlink(archive, s.folder() + "/link");
    const std::string main = s.list("main.lst", "a.mp3\n");
    channelCapture log(playlistLog());
    managerUnderTest m;
    m.manager.loadMainPlaylist(main, "", archive);

    struct failing {
        const char* name;
        std::string text;
    };
    for (const failing& c : {failing{"main", "You cannot delete the main playlist"},
                             failing{"unknown", "unknown not found"}}) {
        try {
            m.manager.deletePlaylist(c.name, true);
            ADD_FAILURE() << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }

    // The file is written under one path and registered under another, so the decision has to rest
    // on where the registered path leads, not on how it is spelled.
    struct deletion {
        std::string listFile; // written, registered and deleted with the delete-file flag
        std::string registeredAs;
        bool fileGoes;
    };
    // climbs.lst is registered with a path that begins with the archive's but leads out of it.
    // none.lst goes through a folder that does not exist: shortening the text would give a file in
    // the archive, but the path itself leads nowhere, so the file stays.
    const std::vector<deletion> cases = {
        {"archive/in.lst", archive + "/in.lst", true},
        {"archive/linked.lst", s.folder() + "/link/linked.lst", true},
        {"out.lst", s.folder() + "/out.lst", false},
        {"climbs.lst", archive + "/../climbs.lst", false},
        {"archive/none.lst", s.folder() + "/missing/../archive/none.lst", false},
    };
    for (const deletion& c : cases) {
        const std::string file = s.list(c.listFile, "a.mp3\n");
        m.manager.registerPlaylist("doomed", c.registeredAs, false);
        m.manager.deletePlaylist("doomed", true);
        EXPECT_EQ(std::filesystem::exists(file), !c.fileGoes) << c.registeredAs;
        // A file that is kept is reported in one line that begins with its registered path; a
        // deleted one gives no such line.
        EXPECT_EQ(log.countPrefix("[PLAYLISTMGR] Playlist file " + c.registeredAs), c.fileGoes ? 0 : 1)
            << c.registeredAs;
        // The name is gone in all five cases, whether or not the file was deleted.
        EXPECT_EQ(m.manager.copyRegistry(), (playlistMgr::registry_t{{"main", main}}));
    }
}

TEST(PlaylistMgrQueue, StoredListsAreNewFilesOfTheArchive)
{
    station s;
    const std::string archive = s.folder() + "/archive";
    std::filesystem::create_directories(archive);
    writeFile(archive + "/up_load_5.lst", "taken");
    optionScope options(optionList{{"shuffle", "0"}});
    // Both fives lead to up_load_5.lst, which is taken, so a further number is drawn each time
    // until 9 gives a free name.
    managerUnderTest m({5, 5, 9});
    m.manager.loadMainPlaylist(s.list("main.lst", "a.mp3\n"), "", archive);

    m.manager.savePlaylistFile("up/load", {s.file("b.mp3"), "#!echo x"}, false);
    const std::string stored = archive + "/up_load_9.lst";
    // Entries are stored as given, each ended by CR and LF, including the command line. The slash
    // in the list's name became an underscore in the file name, so it cannot point into a
    // subfolder.
    EXPECT_EQ(readFile(stored), s.file("b.mp3") + "\r\n#!echo x\r\n");
    EXPECT_EQ(readFile(archive + "/up_load_5.lst"), "taken");
    struct stat info {};
    ASSERT_EQ(stat(stored.c_str(), &info), 0);
    // The mask cuts the file type out of st_mode and leaves the permissions: the owner may write,
    // the group may read, others get nothing.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // The registry keeps the name as it was sent, slash included; only the file name is changed.
    EXPECT_EQ(m.manager.copyRegistry().at("up/load"), uniString::utf8(stored));

    try {
        // Stored as it is, the second entry would be read back as two. The error counts from 0, so
        // it names entry 1, and the whole list is refused.
        m.manager.savePlaylistFile("bad", {"a.mp3", "b.mp3\nc.mp3"}, false);
        ADD_FAILURE() << "a line break was stored";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "invalid playlist entry 1");
    }
    EXPECT_EQ(m.manager.copyRegistry().count("bad"), 0u);
}

TEST(PlaylistMgrQueue, StatusAndListings)
{
    station s;
    const std::string main = s.list("main.lst", "a.mp3\nb.mp3\nc.mp3\n");
    optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "2"}});
    managerUnderTest m;
    m.manager.loadMainPlaylist(main, "", "");
    m.manager.registerPlaylists({{"b", "/x/b.lst"}, {"a", "/x/a.lst"}});
    m.manager.getNextFile();

    uniString::utf8 name, file, track, next;
    // next comes from the look-ahead that the last request built; with b.mp3 behind a.mp3 the
    // status can already name it.
    m.manager.getStatus(name, file, track, next);
    EXPECT_EQ(std::vector<std::string>({name.toStdString(), file.toStdString(), track.toStdString(),
                                        next.toStdString()}),
              std::vector<std::string>({"main", main, s.file("a.mp3"), s.file("b.mp3")}));

    // The entry put in beforehand shows that listPlaylists appends to the vector and does not
    // clear it. The lists follow in order of name, although b was registered before a.
    std::vector<std::pair<uniString::utf8, uniString::utf8>> lists{{"kept", "/kept"}};
    uniString::utf8 current, mainName;
    m.manager.listPlaylists(lists, current, mainName);
    const std::vector<std::pair<uniString::utf8, uniString::utf8>> expected{
        {"kept", "/kept"}, {"a", "/x/a.lst"}, {"b", "/x/b.lst"}, {"main", uniString::utf8(main)}};
    EXPECT_EQ(lists, expected);
    EXPECT_EQ(current, uniString::utf8("main"));
    EXPECT_EQ(mainName, uniString::utf8("main"));

    std::vector<fileEntry> data;
    m.manager.getPlaylistData("main", data);
    // The whole list is returned, with a.mp3 in it although it has already been handed out.
    EXPECT_EQ(pathsOf(data), (std::vector<std::string>{s.file("a.mp3"), s.file("b.mp3"), s.file("c.mp3")}));
    EXPECT_THROW(m.manager.getPlaylistData("zzz", data), std::runtime_error);
}

// the calendar takes its own lock before the manager's: finished ids must reach it only after the
// manager's lock is free, or the two would wait for each other
TEST(PlaylistMgrQueue, FinishedIdsAreHandedOverWithoutTheLock)
{
    station s;
    optionScope options(optionList{{"shuffle", "0"}, {"nextlookahead", "0"}});
    // The callback is built before the manager exists, so it reaches it through this pointer,
    // which is set before the first request can hand over an id.
    playlistMgr* self = nullptr;
    std::vector<std::pair<int32_t, bool>> handedOver; // id, manager usable meanwhile
    playlistMgr manager([] { return 0; }, [&](int32_t id) {
        // Asks for the status from a second thread, as the calendar might. If the manager still
        // held its lock during the callback, this call could not finish and the wait below would
        // time out.
        auto other = std::async(std::launch::async, [&] {
            uniString::utf8 name, file, track, next;
            self->getStatus(name, file, track, next);
        });
        handedOver.emplace_back(id, other.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    });
    self = &manager;
    manager.loadMainPlaylist(s.list("main.lst", "a.mp3\n"), "", "");
    manager.registerPlaylists({{"show", s.list("show.lst", "b.mp3\n")}});
    ASSERT_TRUE(manager.activatePlaylist(3, "show", false, 5, false, 0, 0));
    EXPECT_EQ(currentOf(manager.getNextFile()), s.file("b.mp3"));
    // The show runs dry in this request: its id is handed over, and the same request still answers
    // with the main list's entry.
    EXPECT_EQ(currentOf(manager.getNextFile()), s.file("a.mp3"));
    EXPECT_EQ(handedOver, (std::vector<std::pair<int32_t, bool>>{{3, true}}));
}

// the decode thread, the replay-gain thread and the main thread at once
TEST(PlaylistMgrQueue, ServesSeveralThreadsAtOnce)
{
    // Requests, replay-gain lookups and changes to the queue and the registry run side by side.
    // The order of the files is left open; what must hold is that no request comes back empty.
    station s;
    optionScope options(optionList{{"shuffle", "1"}, {"nextlookahead", "2"}});
    channelCapture log(playlistLog());
    managerUnderTest m({3, 1, 4, 1, 5, 9, 2, 6});
    m.manager.loadMainPlaylist(s.list("main.lst", "a.mp3\nb.mp3\nc.mp3\n"), "", "");
    m.manager.registerPlaylists({{"show", s.list("show.lst", "d.mp3\ne.mp3\n")}});
    std::atomic<int> empty{0};
    // Results are counted in an atomic and checked after the join, so the main thread does not
    // read the counter while it may still change.
    std::thread decode([&] {
        for (int i = 0; i < 300; ++i)
            if (m.manager.getNextFile().current().empty())
                ++empty;
    });
    std::thread replayGain([&] {
        for (int i = 0; i < 300; ++i)
            m.manager.nextReplayGainFile();
    });
    for (int i = 1; i <= 100; ++i) {
        // The numbers vary loop, priority (0 to 6) and the fifth argument from turn to turn, so
        // lists go in at different places of the queue while the decode thread takes entries from
        // it.
        m.manager.activatePlaylist(i, "show", i % 2 == 0, i % 7, i % 3 == 0, 0, 0);
        m.manager.registerPlaylist("uploaded", s.file("show.lst"), true);
        uniString::utf8 name, file, track, next;
        m.manager.getStatus(name, file, track, next);
        // Each id is taken out in the turn that put it in. By then the decode thread may have
        // played a list that does not loop to its end, so the call must also cope with finding
        // nothing.
        m.manager.deactivateByCalendarID(i);
    }
    decode.join();
    replayGain.join();
    // the main list loops: the decode thread always had something to play
    EXPECT_EQ(empty.load(), 0);
    EXPECT_TRUE(playlistMgr::waitReplayGainHeadStart());
}

} // namespace
