#pragma once
// The process logger for one test: installs a real logger whose only output keeps every line
// posted, so the code under test logs exactly as in the program and the test reads it back.

#include <memory>
#include <string>
#include <vector>

#include "tests/support/capturedLines.h"

namespace testSupport {

// Installs the logger as gLogger for the lifetime of the object (gLogger is empty again after it).
// Every reading call first waits, bounded, until the logger thread has handed over each line
// posted before the call; the logger keeps running, so a test may read, act and read again.
// Captures nest: while an inner one lives it alone gets the lines, then the outer one again.
class logCapture : public capturedLines {
public:
    logCapture();
    ~logCapture() override;
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;

    std::vector<logLine> lines() const override;
    bool waitFor(const std::string& fragment, double seconds) const override;
    void clear() override;

    struct route;

private:
    std::shared_ptr<route> m_route;
    std::shared_ptr<std::vector<logLine>> m_lines;
};

} // namespace testSupport
