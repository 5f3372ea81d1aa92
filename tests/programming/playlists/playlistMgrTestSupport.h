#pragma once
// What the playlist manager's tests share: a manager whose random numbers come from a fixed
// sequence and whose finished ids are recorded, a folder of empty audio files, and short forms of
// the manager's answers.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "programming/playlists/playlistLog.h"
#include "programming/playlists/playlistMgr.h"
#include "tests/programming/playlists/entries/support/playlistTestSupport.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"

namespace playlistMgrTest {

using testSupport::capturedLines;
using testSupport::channelCapture;
using testSupport::readFile;
using testSupport::tempFolder;
using testSupport::waitUntil;

using playlistTest::openDescriptorCount;
using playlistTest::optionList;
using playlistTest::optionScope;
using playlistTest::writeFile;

// the numbers given in turn, from the start again after the last
class fixedSequence {
public:
    explicit fixedSequence(std::vector<int> values) : m_values(std::move(values)) {}
    int next()
    {
        const int value = m_values[m_next % m_values.size()];
        ++m_next;
        return value;
    }
    std::size_t drawn() const { return m_next; }

private:
    std::vector<int> m_values;
    std::size_t m_next = 0;
};

// a manager with its random numbers and its hand-over of finished ids under the test's control
struct managerUnderTest {
    explicit managerUnderTest(std::vector<int> randomValues = {0})
        : random(std::make_shared<fixedSequence>(std::move(randomValues))),
          finishedIds(std::make_shared<std::vector<int32_t>>()),
          manager([r = random] { return r->next(); }, [ids = finishedIds](int32_t id) { ids->push_back(id); })
    {
    }

    std::shared_ptr<fixedSequence> random;
    std::shared_ptr<std::vector<int32_t>> finishedIds;
    playlistMgr manager;
};

inline std::vector<std::string> pathsOf(const std::vector<fileEntry>& entries)
{
    std::vector<std::string> paths;
    for (const fileEntry& entry : entries)
        paths.push_back(entry.fileEntryPath().toStdString());
    return paths;
}

inline std::string currentOf(const songRecord& record) { return record.current().fileEntryPath().toStdString(); }

// the current path of each of n answers in turn
inline std::vector<std::string> nextPaths(playlistMgr& manager, int n)
{
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i)
        paths.push_back(currentOf(manager.getNextFile()));
    return paths;
}

// empty files standing in for audio files, and the lists that name them
class station {
public:
    station()
    {
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "f.mp3"})
            writeFile(m_folder.file(name), "");
    }
    std::string file(const std::string& name) const { return m_folder.file(name); }
    std::string folder() const { return m_folder.path(); }
    // writes a list file and returns its path
    std::string list(const std::string& name, const std::string& content) const
    {
        writeFile(file(name), content);
        return file(name);
    }

private:
    tempFolder m_folder;
};

} // namespace playlistMgrTest
