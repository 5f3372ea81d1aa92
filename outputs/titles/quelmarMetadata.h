#pragma once
// The title sink of a version-1 endpoint: its own thread waits until a queued title is due and
// sends it as a title-update request to the server's base port, at most one a second (pacedTitles).
// A request the server refuses or cannot take is tried again five seconds later, and at once when
// the endpoint's stream is back after a loss.

#include <cstdint>
#include <string>

#include "audio/decodethread/repeatedFailureLog.h"
#include "audio/sources/titleRecord.h"
#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "outputs/titles/metadataSink.h"
#include "outputs/titles/pacedTitles.h"

class quelmarMetadata : public metadataSink {
public:
    static constexpr uint32_t latencyBytes = 28000;
    static constexpr int64_t staleSeconds = pacedTitles::staleMs / 1000;
    // limit of one request, connect included
    static constexpr int requestSeconds = 15;
    // the wait before a refused request goes again
    static constexpr int64_t retryMs = 5000;

    quelmarMetadata(const uniString::utf8& serverip, int32_t serverport, const uniString::utf8& password);

    using metadataSink::putTimedTitle;
    void putTimedTitle(const titleRecord& title, const sourceId& source) override;
    void dropTitlesOf(const sourceId& source) override;
    titleRecord getCurrentTitle() override;
    // {28000 bytes, the option quelmarmetadatafudgefactor}
    sinkLatency metadataLatency() override;

    // The endpoint's stream reached the server again: what it showed is gone. The last title that
    // was due goes again at once (with a title refused meanwhile), even when it was taken before.
    void serverBack();

    // the thread body; ends when the stop flag is set
    int operator()();

    std::size_t queuedTitles() { return m_titles.size(); }
    // host:port, as the lines about this sink name it
    const std::string& endpointName() const { return m_endpointName; }

private:
    void sendNext(const pacedTitles::pick& p);
    void report(const pacedTitles::pick& p);
    std::string buildTitleUrl(const titleRecord& title);
    // throws std::runtime_error on every failure
    void sendTitle(const std::string& request);
    // through the repeated-failure log: the same text again only once in a while
    void failure(char level, const std::string& text);

    titleRecord m_currentTitle;
    Wexo_namespace::mutex m_currentTitleLock;
    // the last title that was due, on the sink's thread
    Wexo_namespace::mutex m_lastDueLock;
    bool m_haveLastDue = false;
    titleRecord m_lastDue;
    sourceId m_lastDueSource;
    pacedTitles m_titles;
    Wexo_namespace::mutex m_failuresLock; // the stale warnings come from the scheduling threads too
    repeatedFailureLog m_failures;
    const uniString::utf8 m_serverip;
    const int32_t m_serverport;
    const uniString::utf8 m_password;
    const std::string m_endpointName;
};
