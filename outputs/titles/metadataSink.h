#pragma once
// A consumer of titles: every endpoint has one. The title scheduling hands it each title of the
// live source stamped with the time its audio reaches the listeners, and asks how much delay the
// sink itself adds.

#include <cstdint>

#include "audio/sources/sourceId.h"
#include "audio/sources/titleRecord.h"
#include "base/text/unicode/uniString.h"
#include "metadata/core/metadata.h"

struct sinkLatency {
    uint32_t bytes = 0;
    double seconds = 0.0;
};

class metadataSink {
public:
    // queues a copy; dueTime (milliseconds of timeMillis) says when it becomes current
    virtual void putTimedTitle(const titleRecord& title, const sourceId& source) = 0;
    // a title of the playlist
    void putTimedTitle(const titleRecord& title) { putTimedTitle(title, sourceId::playlist()); }
    virtual void putTitle(const uniString::utf8& path, const metadata& trackMetadata, int64_t dueTime)
    {
        putTimedTitle(titleRecord::fromFile(path, trackMetadata, dueTime));
    }
    // the source left the air: of its waiting titles only the one of its last audio goes out
    virtual void dropTitlesOf(const sourceId& source) = 0;
    virtual titleRecord getCurrentTitle() = 0;
    virtual sinkLatency metadataLatency() = 0;
    virtual ~metadataSink() = default;
};
