#pragma once
// Test helpers: a logger whose lines are kept for inspection, a temporary folder removed
// at the end, and running the installed tools that make fixtures.

#include <memory>
#include <string>
#include <vector>

namespace metadataTest {

struct logLine {
    char type; // 'E', 'W', 'I', 'D'
    std::string text;
};

// Installs a logger for the lifetime of the object; lines() stops it and hands back
// everything posted so far.
class logCapture {
public:
    logCapture();
    ~logCapture();
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;

    std::vector<logLine> lines();
    // only the warnings and errors
    std::vector<logLine> problems();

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

// runs the command through the shell; returns its standard output, fails the test on a
// non-zero exit
std::string run(const std::string& command);
// a quoted shell word
std::string quoted(const std::string& text);

std::vector<unsigned char> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);

// the Debian interpreter, which has mutagen
constexpr const char* kSystemPython = "/usr/bin/python3";

std::string sourceDir();

} // namespace metadataTest
