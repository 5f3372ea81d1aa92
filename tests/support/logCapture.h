#pragma once
// The process logger for one test: installs a real logger whose only output keeps every line
// posted, so the code under test logs exactly as in the program and the test reads it back.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace testSupport {

struct logLine {
    char type; // 'E', 'W', 'I', 'D'
    std::string text;
    double at = 0; // wall-clock seconds when the logger thread handed it over
};

bool operator==(const logLine& a, const logLine& b);
std::ostream& operator<<(std::ostream& out, const logLine& line);

// Installs the logger as gLogger for the lifetime of the object (gLogger is empty again after it).
// Every reading call first waits, bounded, until the logger thread has handed over each line
// posted before the call; the logger keeps running, so a test may read, act and read again.
// Captures nest: while an inner one lives it alone gets the lines, then the outer one again.
class logCapture {
public:
    logCapture();
    ~logCapture();
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;

    std::vector<logLine> lines() const;
    // only the warnings and errors
    std::vector<logLine> problems() const;
    // the texts of one type
    std::vector<std::string> ofType(char type) const;
    int count(char type, const std::string& text) const;
    int countPrefix(const std::string& prefix) const;
    // lines whose text holds the fragment
    std::vector<logLine> matching(const std::string& fragment) const;
    // waits up to seconds for a line holding the fragment
    bool waitFor(const std::string& fragment, double seconds) const;
    // forgets the lines read so far
    void clear();

    struct route;

private:
    std::shared_ptr<route> m_route;
    std::shared_ptr<std::vector<logLine>> m_lines;
};

} // namespace testSupport
