#pragma once
// One playlist entry: an audio file path, or a command entry starting with "#!", together with
// the track's tags and lengths. The tags and lengths are read at most once, on demand.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/text/unicode/uniString.h"
#include "metadata/core/metadata.h"

class fileEntry {
public:
    fileEntry() = default;
    explicit fileEntry(const uniString::utf8& path);

    const uniString::utf8& fileEntryPath() const;
    bool empty() const { return fileEntryPath().empty(); }

    bool loaded() const { return m_track != nullptr; }
    const metadata& getMetadata() const;
    // in the decoder's own unit: bytes of audio data for MP3 and WAV, samples for FLAC and Ogg
    uint64_t dataLength() const { return m_track ? m_track->dataLength : 0; }
    double durationSeconds() const { return m_track ? m_track->duration : 0.0; }

    // Reads tags, length and duration through the decoder of the path's extension, once. With a
    // stream given, works on a duplicate of its descriptor and leaves the caller's stream alone.
    // Throws std::runtime_error; on failure the entry stays as it was and nothing stays open.
    void load(std::FILE* openStream = nullptr);

    // true when the entry is loaded and the open descriptor is the file it was read from, unchanged
    // since (the same inode, size and modification time): what was read still holds for it
    bool loadedFrom(int fd) const;

    void clearMetadata();
    void clear();

private:
    struct fileStamp {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t modifiedSeconds = 0;
        int64_t modifiedNanoseconds = 0;
        bool operator==(const fileStamp& other) const;
        static fileStamp of(int fd);
    };
    struct loadedTrack {
        metadata tags;
        uint64_t dataLength = 0;
        double duration = 0.0;
        fileStamp stamp;
    };

    // The path, and what copies of one entry read while one of them still holds it: the
    // upcoming-songs list loads the same file in the current, look-ahead and soon entries (a short
    // list repeats it), and each would otherwise read and hold the tags, a cover picture included,
    // again. One block per entry: the path never changes, the reading only under the lock.
    struct shared {
        explicit shared(const uniString::utf8& p) : path(p) {}
        const uniString::utf8 path;
        mutable std::mutex lock;
        mutable std::weak_ptr<const loadedTrack> track;
    };

    // A list holds its entries several times over (the cache, the record, its play order, the
    // answers), so copies share the block; a copy costs two pointers.
    std::shared_ptr<const shared> m_shared;
    std::shared_ptr<const loadedTrack> m_track;
};
