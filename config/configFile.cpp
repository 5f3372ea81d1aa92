/*
 * Opens a configuration file, records why it cannot be used, and hands out its text in bounded
 * pieces. The constructor checks type and size; readLine keeps counting bytes, because the file
 * can still grow afterwards.
 */
#include "config/configFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "config/config.h"

namespace {

constexpr std::size_t kLineBufferSize = 4096;

} // namespace

configFile::configFile(const uniString::utf8& path)
{
    const std::string name = path.toStdString();
    std::string why;
    // Cleared so that an error left by an earlier call is not reported as the reason.
    errno = 0;
    m_file = fopenRegularFile(name, why);
    if (!m_file) {
        // Saved before the string work below, which could change errno.
        const int error = errno;
        // a folder, FIFO, socket or device is named as such; anything else reads as not found
        m_failure = why == name + " is not a regular file" ? failure::notRegular : failure::notFound;
        if (m_failure == failure::notFound) {
            m_errorText = std::strerror(error != 0 ? error : ENOENT);
            m_missing = error == ENOENT || error == ENOTDIR;
        }
        return;
    }
    struct stat info {};
    if (fstat(fileno(m_file.get()), &info) != 0) {
        m_file.reset();
        m_failure = failure::notFound;
        return;
    }
    // Taken from the open file rather than its path, so it identifies what is actually read.
    m_identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    if (static_cast<uint64_t>(info.st_size) > config::maxFileBytes) {
        m_file.reset();
        m_failure = failure::tooLarge;
    }
}

bool configFile::grewTooLarge() const
{
    return m_bytes > config::maxFileBytes;
}

bool configFile::readLine(std::string& line)
{
    line.clear();
    if (!m_file || grewTooLarge())
        return false;
    int c = 0;
    // A line of 5000 bytes comes back as 4095 and then 905, so only a piece ending in a line feed
    // completes a line.
    while (line.size() < kLineBufferSize - 1 && (c = std::getc(m_file.get())) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    m_bytes += line.size();
    // A last line without a line feed is still delivered; the piece that crosses the limit is not.
    return !line.empty() && !grewTooLarge();
}
