#pragma once
// Helpers of the playlist tests: a logger whose lines are kept, a temporary folder removed at the
// end, fixtures made by the installed audio tools, and the count of open descriptors.

#include <memory>
#include <string>
#include <vector>

namespace playlistTest {

struct logLine {
    char type; // 'E', 'W', 'I', 'D'
    std::string text;
};

// Installs a logger for the lifetime of the object; lines() stops it and hands back everything
// posted so far.
class logCapture {
public:
    logCapture();
    ~logCapture();
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;

    std::vector<logLine> lines();
    std::vector<std::string> texts(char type);
    // how many lines of the type carry exactly this text
    std::size_t count(char type, const std::string& text);

    struct shared;

private:
    void stop();
    std::shared_ptr<shared> m_shared;
    bool m_stopped = false;
};

class tempFolder {
public:
    tempFolder();
    ~tempFolder();
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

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

// runs the command through the shell; returns its output and fails the test on a non-zero exit
std::string run(const std::string& command);
std::string quoted(const std::string& text);

std::string readFile(const std::string& path);
// creates the parent folders as needed
void writeFile(const std::string& path, const std::string& bytes);

// the entries of /proc/self/fd
std::size_t openDescriptorCount();

// Half a second of a stereo tone in the format the extension names (mp3, ogg, flac, wav), with
// the given artist, album and title tags (mp3: ID3v2); an empty title writes no tags.
void makeAudioFile(const std::string& path, const std::string& artist, const std::string& album,
                   const std::string& title);

using optionList = std::vector<std::pair<std::string, std::string>>;

// sets the options for the lifetime of the object and puts back their defaults afterwards
class optionScope {
public:
    explicit optionScope(const optionList& values);
    ~optionScope();
    optionScope(const optionScope&) = delete;
    optionScope& operator=(const optionScope&) = delete;
};

} // namespace playlistTest
