#pragma once
// The title sink of a version-1 endpoint: its own thread waits until each queued title is due and
// sends it as a title-update request to the server's base port. Titles go strictly in queue order.

#include <cstdint>
#include <string>

#include "audio/sources/titleRecord.h"
#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "outputs/titles/metadataSink.h"
#include "outputs/titles/titleQueue.h"

class quelmarMetadata : public metadataSink {
public:
    static constexpr uint32_t latencyBytes = 28000;
    // a title later than this is never sent
    static constexpr int64_t staleSeconds = 300;
    // limit of one request, connect included
    static constexpr int requestSeconds = 15;

    quelmarMetadata(const uniString::utf8& serverip, int32_t serverport, const uniString::utf8& password);

    void putTimedTitle(const titleRecord& title) override;
    titleRecord getCurrentTitle() override;
    // {28000 bytes, the option quelmarmetadatafudgefactor}
    sinkLatency metadataLatency() override;
    sinkLatency bufferLatency() override { return sinkLatency{}; }

    // the thread body; ends when the stop flag is set
    int operator()();

    std::size_t queuedTitles() { return m_queue.size(); }

private:
    // false when the title is to be tried again
    bool waitToSend(const titleRecord& title);
    std::string buildTitleUrl(const titleRecord& title);
    // throws std::runtime_error on every failure
    void sendTitle(const std::string& request);

    titleRecord m_currentTitle;
    Wexo_namespace::mutex m_currentTitleLock;
    titleQueue m_queue;
    const uniString::utf8 m_serverip;
    const int32_t m_serverport;
    const uniString::utf8 m_password;
};
