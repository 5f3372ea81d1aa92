#pragma once
// Reading the log lines a test captured, whatever captured them.

#include <ostream>
#include <string>
#include <vector>

namespace testSupport {

struct logLine {
    char type; // 'E', 'W', 'I', 'D'
    std::string text;
    double at = 0; // wall-clock seconds when the line was handed over
};

bool operator==(const logLine& a, const logLine& b);
std::ostream& operator<<(std::ostream& out, const logLine& line);

class capturedLines {
public:
    virtual ~capturedLines() = default;

    virtual std::vector<logLine> lines() const = 0;
    // forgets the lines read so far
    virtual void clear() = 0;
    // waits up to seconds for a line holding the fragment
    virtual bool waitFor(const std::string& fragment, double seconds) const = 0;

    // only the warnings and errors
    std::vector<logLine> problems() const;
    // the texts of one type
    std::vector<std::string> ofType(char type) const;
    int count(char type, const std::string& text) const;
    int countPrefix(const std::string& prefix) const;
    // lines whose text holds the fragment
    std::vector<logLine> matching(const std::string& fragment) const;
};

} // namespace testSupport
