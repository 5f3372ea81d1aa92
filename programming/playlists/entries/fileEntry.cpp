#include "programming/playlists/entries/fileEntry.h"

#include <fcntl.h>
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

void fileEntry::load(std::FILE* openStream) {
    if (m_loaded)
        return;

    ownedStream stream(openOwnStream(openStream, m_path));
    std::unique_ptr<abstractDecoder> decoder = decoderRegistry().make(fileExtension(m_path));
    if (!decoder)
        throw std::runtime_error("There is no decoder registered for " + m_path.toStdString());

    metadata tags;
    uint64_t length = 0;
    double seconds = 0.0;
    try {
        decoder->calculateFileLength(m_path, stream.get(), tags, &length, &seconds);
    } catch (...) {
        if (decoder->ownsFile())
            stream.handOver();
        throw;
    }
    if (decoder->ownsFile())
        stream.handOver();
    decoder.reset();

    m_metadata = std::move(tags);
    m_dataLength = length;
    m_duration = seconds;
    m_loaded = true;
}

void fileEntry::clearMetadata() {
    m_metadata.clear();
    m_loaded = false;
    m_dataLength = 0;
    m_duration = 0.0;
}

void fileEntry::clear() {
    clearMetadata();
    m_path.clear();
}
