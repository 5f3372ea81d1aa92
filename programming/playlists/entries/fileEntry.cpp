/*
 * Reads a track's tags and lengths through a decoder and shares the result among copies of an
 * entry. load first looks for a reading that another copy still holds, and only then opens the
 * file and runs the decoder without the lock. The finished reading is published under the lock,
 * where an earlier one takes precedence. Each entry keeps its own strong pointer to the reading,
 * while the shared block has only a weak one, so the reading goes when its last holder lets go.
 */
#include "programming/playlists/entries/fileEntry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "audio/decoders/decoderRegistry.h"
#include "base/files/regularFile.h"
#include "base/util/fileHelpers.h"
#include "base/util/pathHelpers.h"

namespace {

// The stream load works on, closed on every way out unless a decoder took it over.
class ownedStream {
public:
    explicit ownedStream(std::FILE* stream) : m_stream(stream) {}
    ~ownedStream() {
        if (m_stream)
            std::fclose(m_stream);
    }
    ownedStream(const ownedStream&) = delete;
    ownedStream& operator=(const ownedStream&) = delete;

    std::FILE* get() const { return m_stream; }
    // Called once the decoder owns the stream; without it the destructor would close the same
    // stream a second time.
    void handOver() { m_stream = nullptr; }

private:
    std::FILE* m_stream;
};

std::FILE* duplicateStream(std::FILE* stream, const uniString::utf8& path) {
    // close-on-exec, so a command run later never inherits the file
    const int copy = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throw std::runtime_error("load dup() failed for file " + path.toStdString());
    std::FILE* reopened = fdopen(copy, "rb");
    if (!reopened) {
        // A failed fdopen leaves the descriptor with us, so it is closed here before the throw.
        close(copy);
        throw std::runtime_error("load fdopen() failed for file " + path.toStdString());
    }
    return reopened;
}

std::FILE* openOwnStream(std::FILE* given, const uniString::utf8& path) {
    if (given)
        return duplicateStream(given, path);
    // a FIFO or a device in a list would block the reader or never end: only a regular file is read
    std::string why;
    uniqueFile opened = fopenRegularFile(path.toStdString(), why);
    if (!opened) {
        if (fileExists(path) && !isRegularFile(path.toStdString()))
            throw std::runtime_error("could not open file " + path.toStdString() + " (not a regular file)");
        throw std::runtime_error("could not open file " + path.toStdString());
    }
    return opened.release();
}

} // namespace

fileEntry::fileEntry(const uniString::utf8& path)
    : m_shared(path.empty() ? nullptr : std::make_shared<const shared>(path)) {}

const uniString::utf8& fileEntry::fileEntryPath() const {
    static const uniString::utf8 none;
    return m_shared ? m_shared->path : none;
}

const metadata& fileEntry::getMetadata() const {
    static const metadata none;
    return m_track ? m_track->tags : none;
}

void fileEntry::load(std::FILE* openStream) {
    if (m_track)
        return;
    if (m_shared) {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        // Yields null when nothing was read yet or when the last entry holding the reading has
        // dropped it.
        m_track = m_shared->track.lock();
        if (m_track)
            return;
    }

    const uniString::utf8& path = fileEntryPath();
    ownedStream stream(openOwnStream(openStream, path));
    std::unique_ptr<abstractDecoder> decoder = decoderRegistry().make(fileExtension(path));
    if (!decoder)
        throw std::runtime_error("There is no decoder registered for " + path.toStdString());

    // Filled in privately and stored only when complete, so a throw further down leaves the entry
    // unloaded.
    auto track = std::make_shared<loadedTrack>();
    // Taken before the decoder reads: if the file grows during the reading, the stamp keeps the
    // old size and loadedFrom later answers false.
    track->stamp = fileStamp::of(fileno(stream.get()));
    try {
        decoder->calculateFileLength(path, stream.get(), track->tags, &track->dataLength, &track->duration);
    } catch (...) {
        // The decoder may have taken the stream before it threw, so ownership is settled on this
        // path too.
        if (decoder->ownsFile())
            stream.handOver();
        throw;
    }
    if (decoder->ownsFile())
        stream.handOver();
    // Destroyed before the lock is taken, so its teardown does not hold up other copies.
    decoder.reset();
    if (!m_shared) {
        m_track = std::move(track);
        return;
    }
    // a copy that loaded meanwhile on another thread wins: one reading is kept
    std::lock_guard<std::mutex> guard(m_shared->lock);
    // Two copies may both have found nothing and read the file; the second to arrive here adopts
    // the first one's track and its own is freed.
    m_track = m_shared->track.lock();
    if (!m_track) {
        m_track = std::move(track);
        m_shared->track = m_track;
    }
}

fileEntry::fileStamp fileEntry::fileStamp::of(int fd) {
    fileStamp stamp;
    struct stat status;
    if (fstat(fd, &status) != 0)
        return stamp;
    stamp.device = static_cast<uint64_t>(status.st_dev);
    stamp.inode = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<int64_t>(status.st_size);
    stamp.modifiedSeconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec);
    return stamp;
}

bool fileEntry::fileStamp::operator==(const fileStamp& other) const {
    // A failed fstat leaves size at -1, so such a stamp equals nothing, not even another failed
    // one.
    return size >= 0 && device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
}

bool fileEntry::loadedFrom(int fd) const {
    return m_track && m_track->stamp == fileStamp::of(fd);
}

void fileEntry::clearMetadata() {
    m_track.reset();
    // read afresh next time, whatever copies made before still hold
    if (m_shared)
        m_shared = std::make_shared<const shared>(m_shared->path);
}

void fileEntry::clear() {
    m_track.reset();
    m_shared.reset();
}
