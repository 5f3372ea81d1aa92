#pragma once
// The log file: appended line by line, rotated into numbered backups at start, on request and
// at the first record more than the interval after the last rotation.

#include <cstdint>
#include <functional>

#include "base/logging/logger_element.h"
#include "base/logging/message.h"
#include "base/text/unicode/uniString.h"

namespace Wexo_logger {

class fileLogger_element : public logger_element<message> {
public:
    // milliseconds since the epoch; tests pass their own
    using millisecondClock = std::function<std::int64_t()>;
    static std::int64_t systemMilliseconds();

    // Opens the file (a file it creates gets mode 0660, an existing one keeps its mode) and rotates
    // at once. Throws "logger could not open file " + path.
    fileLogger_element(const uniString::utf8& name, const uniString::utf8& path, int intervalMs, int backups,
                       millisecondClock clock = &fileLogger_element::systemMilliseconds);
    ~fileLogger_element() override;
    fileLogger_element(const fileLogger_element&) = delete;
    fileLogger_element& operator=(const fileLogger_element&) = delete;

    // throws "... Error writing to log file " + path when the file is closed or write fails
    void log(const message& m) override;
    void detach() override {}
    // never fails; a file that could not be reopened is tried again at the next rotation
    void rotate() override;

    // backup n of the path: the last path component's stem, "_", n, ".", its extension
    // ("/tmp/vandrel.log", 1 gives "/tmp/vandrel_1.log"; "/var/log.d/vandrel", 1 gives "/var/log.d/vandrel_1.")
    static uniString::utf8 backupName(const uniString::utf8& path, int n);

    const uniString::utf8& path() const { return m_path; }
    const uniString::utf8& name() const { return m_name; }
    bool isOpen() const { return m_descriptor != -1; }

private:
    bool openFile();

    int m_descriptor = -1;
    std::int64_t m_lastRotation = 0;
    int m_interval;
    int m_backups;
    uniString::utf8 m_path;
    uniString::utf8 m_name;
    millisecondClock m_clock;
};

} // namespace Wexo_logger
