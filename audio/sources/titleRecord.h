#pragma once
// One title on its way from a source to every endpoint's title sink. Copies are deep.

#include <cstdint>

#include "base/text/unicode/uniString.h"
#include "metadata/core/metadata.h"

class titleRecord {
public:
    titleRecord() = default;

    // title = path, the metadata copied, the given due time, no flag set
    static titleRecord fromFile(const uniString::utf8& path, const metadata& trackMetadata, int64_t dueTime);

    uniString::utf8 title;         // title text, or a playlist file's path
    uniString::utf8 xmlMetadata;   // XML relayed from a framed source
    metadata trackMetadata;        // the track's tags
    uniString::utf8 extensionXml;  // the upcoming-songs block
    int64_t dueTime = 0;           // milliseconds of the process clock (timeMillis); 0 = not scheduled
    bool relayedTitle = false;     // title is finished text from a live source, passed on unchanged
    bool relayed3901 = false;      // xmlMetadata is song-style XML
    bool relayed3902 = false;      // xmlMetadata is frame-id-style XML
};

// The record's relayedTitle flag: set by whoever hands in a title that a live source gave as finished
// text (the DJ title page, the relay), so the senders pass it on without encoding it again.
bool& metadataRelayFlag(titleRecord& record);
