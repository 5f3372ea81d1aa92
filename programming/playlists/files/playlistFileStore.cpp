/*
 * Writes a list of entries into a newly created file of the archive folder. store() checks the
 * entries, builds the whole content in memory, draws numbers until a free file name is found, and
 * writes the content in one go. The folder must already end in '/', because the name is appended
 * to it directly.
 */
#include "programming/playlists/files/playlistFileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "base/util/numberText.h"

namespace {

// a broken number source must not keep the caller looping for ever
constexpr int kMaxNameDraws = 10000;

// Runs before any file is created. A line break inside an entry would become a second entry when
// the list is read back, and the error gives the index counted from 0.
void checkEntries(const std::vector<uniString::utf8>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const uniString::utf8& line = lines[i];
        for (unsigned char c : line)
            if (c == '\r' || c == '\n' || c == '\0')
                throw std::runtime_error("invalid playlist entry " + toString(static_cast<unsigned long long>(i)));
    }
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write() may take only part of the bytes, so the loop goes on from done until all are
        // written.
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

playlistFileStore::playlistFileStore(const uniString::utf8& archiveFolder, numberSource drawNumber)
    : m_archiveFolder(archiveFolder), m_drawNumber(std::move(drawNumber)) {}

uniString::utf8 playlistFileStore::fileNameComponent(const uniString::utf8& name) {
    uniString::utf8 component = name;
    // The name "a/b" becomes "a_b", so the slash cannot lead into another folder.
    for (unsigned char& c : component)
        if (c == '/')
            c = '_';
    return component;
}

uniString::utf8 playlistFileStore::store(const uniString::utf8& name, const std::vector<uniString::utf8>& lines) const {
    checkEntries(lines);

    std::string content;
    for (const uniString::utf8& line : lines)
        content += line.toStdString() + "\r\n";

    const std::string stem = m_archiveFolder.toStdString() + fileNameComponent(name).toStdString() + "_";
    std::string path;
    int fd = -1;
    // With folder "/arch/", name "a/b" and number 7 the path is "/arch/a_b_7.lst". O_EXCL makes
    // the check for a taken name and the creation one step.
    for (int draw = 0; draw < kMaxNameDraws && fd < 0; ++draw) {
        path = stem + toString(m_drawNumber()) + ".lst";
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        // Another number helps only against a taken name; other errors would come back each time.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw std::runtime_error("could not open file " + path + " for writing");

    const bool written = writeAll(fd, content);
    // The file is closed even after a failed write, and close() can itself report a late write
    // error.
    const bool closed = close(fd) == 0;
    if (!written || !closed)
        throw std::runtime_error("error writing to file " + path);
    return uniString::utf8(path);
}
