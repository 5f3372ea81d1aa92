#pragma once
// Helpers of the playlist tests on top of the shared test support: fixtures made by the installed
// audio tools, the count of open descriptors, the working directory and options for one scope.

#include <string>
#include <utility>
#include <vector>

#include "programming/playlists/playlistLog.h"
#include "tests/support/channelCapture.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"

namespace playlistTest {

using testSupport::capturedLines;
using testSupport::channelCapture;
using testSupport::quoted;
using testSupport::readFile;
using testSupport::run;
using testSupport::tempFolder;
using testSupport::waitUntil;

// replaces the file's content, making its folders first
void writeFile(const std::string& path, const std::string& bytes);

// the entries of /proc/self/fd
std::size_t openDescriptorCount();

// Half a second of a stereo tone in the format the extension names (mp3, ogg, flac, wav, in any
// case), with the given artist, album and title tags (mp3: ID3v2); an empty title writes no tags.
void makeAudioFile(const std::string& path, const std::string& artist, const std::string& album,
                   const std::string& title);

// Changes the working directory for the lifetime of the object.
class workingDirectory {
public:
    explicit workingDirectory(const std::string& path);
    ~workingDirectory();
    workingDirectory(const workingDirectory&) = delete;
    workingDirectory& operator=(const workingDirectory&) = delete;

private:
    std::string m_previous;
};

using optionList = std::vector<std::pair<std::string, std::string>>;

// sets the options for the lifetime of the object and puts back every default afterwards
class optionScope {
public:
    explicit optionScope(const optionList& values);
    ~optionScope();
    optionScope(const optionScope&) = delete;
    optionScope& operator=(const optionScope&) = delete;
};

} // namespace playlistTest
