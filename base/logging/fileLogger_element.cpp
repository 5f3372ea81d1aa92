#include "base/logging/fileLogger_element.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/util/numberText.h"
#include "base/util/pathHelpers.h"

namespace Wexo_logger {

std::int64_t fileLogger_element::systemMilliseconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

fileLogger_element::fileLogger_element(const uniString::utf8& name, const uniString::utf8& path, int intervalMs,
                                       int backups, millisecondClock clock)
    : m_interval(intervalMs), m_backups(backups), m_path(path), m_name(name), m_clock(std::move(clock)) {
    if (!openFile()) throw std::runtime_error("logger could not open file " + path.toStdString());
    // the log of an earlier run becomes backup 1; an empty one is no earlier run's and costs no backup
    struct stat opened {};
    if (::fstat(m_descriptor, &opened) == 0 && opened.st_size == 0)
        m_lastRotation = m_clock();
    else
        rotate();
}

fileLogger_element::~fileLogger_element() {
    if (m_descriptor != -1) ::close(m_descriptor);
}

// The process's file-creation mask stays as it is: a file created here is given 0660 explicitly,
// and a log that already exists keeps the mode its operator chose.
bool fileLogger_element::openFile() {
    const char* path = m_path.charPtr();
    for (int attempt = 0; attempt < 2; ++attempt) {
        int descriptor = ::open(path, O_WRONLY | O_APPEND);
        if (descriptor != -1) {
            m_descriptor = descriptor;
            return true;
        }
        if (errno != ENOENT) return false;
        descriptor = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0660);
        if (descriptor != -1) {
            ::fchmod(descriptor, 0660);
            m_descriptor = descriptor;
            return true;
        }
        if (errno != EEXIST) return false; // else it appeared meanwhile: open it as it is
    }
    return false;
}

void fileLogger_element::log(const message& m) {
    const std::int64_t now = m_clock();
    if (now < m_lastRotation || now - m_lastRotation > m_interval) rotate();
    const uniString::utf8 line = formatLine(m);
    if (m_descriptor == -1 || ::write(m_descriptor, line.data(), line.size()) == -1)
        throw std::runtime_error(
            "virtual void Wexo_logger::fileLogger_element::log(const Wexo_logger::message&) Error writing to log file " +
            m_path.toStdString());
}

void fileLogger_element::rotate() {
    m_lastRotation = m_clock();
    if (m_descriptor != -1) {
        ::close(m_descriptor);
        m_descriptor = -1;
        for (int n = m_backups; n >= 1; --n) {
            const uniString::utf8 target = backupName(m_path, n);
            const uniString::utf8 source = n == 1 ? m_path : backupName(m_path, n - 1);
            std::remove(target.charPtr());
            std::rename(source.charPtr(), target.charPtr());
        }
    }
    // also after an earlier failed reopen: the file may be reachable again
    openFile();
}

uniString::utf8 fileLogger_element::backupName(const uniString::utf8& path, int n) {
    const std::string whole = path.toStdString();
    const std::string name = fileNameOf(whole);
    const std::string folder = whole.substr(0, whole.size() - name.size());
    const std::string extension = fileExtension(name);
    const std::string stem =
        name.find('.') == std::string::npos ? name : name.substr(0, name.size() - extension.size() - 1);
    return uniString::utf8(folder + stem + "_" + toString(n) + "." + extension);
}

} // namespace Wexo_logger
