/*
 * Fills a record for a playlist file and exposes one flag by reference, valid while that record
 * lives.
 */
#include "audio/sources/titleRecord.h"

titleRecord titleRecord::fromFile(const uniString::utf8& path, const metadata& trackMetadata, int64_t dueTime)
{
    titleRecord record;
    record.title = path;
    record.trackMetadata = trackMetadata;
    record.dueTime = dueTime;
    return record;
}

bool& metadataRelayFlag(titleRecord& record) { return record.relayedTitle; }
