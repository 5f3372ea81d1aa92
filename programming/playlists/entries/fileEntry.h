#pragma once
// One playlist entry: an audio file path, or a command entry starting with "#!", together with
// the track's tags and lengths. The tags and lengths are read at most once, on demand.

#include <cstdint>
#include <cstdio>

#include "base/text/unicode/uniString.h"
#include "metadata/core/metadata.h"

class fileEntry {
public:
    fileEntry() = default;
    explicit fileEntry(const uniString::utf8& path) : m_path(path) {}

    const uniString::utf8& fileEntryPath() const { return m_path; }
    bool empty() const { return m_path.empty(); }

    bool loaded() const { return m_loaded; }
    const metadata& getMetadata() const { return m_metadata; }
    // in the decoder's own unit: bytes of audio data for MP3 and WAV, samples for FLAC and Ogg
    uint64_t dataLength() const { return m_dataLength; }
    double durationSeconds() const { return m_duration; }

    // Reads tags, length and duration through the decoder of the path's extension, once. With a
    // stream given, works on a duplicate of its descriptor and leaves the caller's stream alone.
    // Throws std::runtime_error; on failure the entry stays as it was and nothing stays open.
    void load(std::FILE* openStream = nullptr);

    void clearMetadata();
    void clear();

private:
    uniString::utf8 m_path;
    bool m_loaded = false;
    metadata m_metadata;
    uint64_t m_dataLength = 0;
    double m_duration = 0.0;
};
