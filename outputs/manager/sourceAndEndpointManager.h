#pragma once
// The one owner of the output endpoints: per configured endpoint an encoder, a stream sender and
// a title sink, and the naming of the live source. Titles are stored per source and scheduled to
// every endpoint (titleScheduler).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/sources/sourceId.h"
#include "audio/sources/titleRecord.h"
#include "base/text/unicode/uniString.h"
#include "config/endpointConfig.h"

class abstractEncoder;
class baseBroadcaster;

class sourceAndEndpointManager {
public:
    using encoderFactory = std::function<std::unique_ptr<abstractEncoder>(const endpointConfig&)>;

    // What decides the live source besides the stop flag, in order of precedence. Each is asked
    // anew at every call; an empty one answers "no".
    struct liveSourceProbes {
        std::function<bool()> captureRunning;
        std::function<bool(uniString::utf8& name)> djOnAir;
        std::function<bool()> relayActive;
    };

    sourceAndEndpointManager();
    ~sourceAndEndpointManager();
    sourceAndEndpointManager(const sourceAndEndpointManager&) = delete;
    sourceAndEndpointManager& operator=(const sourceAndEndpointManager&) = delete;

    // one encoder, sender and title sink per endpoint of the configuration; throws std::runtime_error
    void start();
    // the stop flag is set: waits for every thread, then deletes them
    void shutdown();

    sourceId currentSource();
    uint64_t broadcasterCount();
    // "broadcaster index N out of range"
    baseBroadcaster& broadcasterAt(uint64_t index);
    // the sender of the configured endpoint at that position; null when it was refused or is
    // beyond the list
    baseBroadcaster* broadcasterOfEndpoint(uint64_t endpointIndex);

    // the audio queued for the streaming endpoint that holds least: its ring at its bit rate and what
    // its encoder holds; stalled endpoints do not count; -1 while there is none. For the decode
    // thread, while the endpoints stand.
    std::chrono::microseconds leastQueuedAudio();

    void setTitle(const titleRecord& title, const sourceId& source, bool crossfading);
    void setActiveSource(const sourceId& source, bool crossfading, bool force);
    void forgetTitle(const sourceId& source);

    sourceId activeSource();
    bool storedTitle(const sourceId& source, titleRecord& title);

    // set before start, while no thread asks for the live source
    void setEncoderFactory(encoderFactory factory);
    void setLiveSourceProbes(liveSourceProbes probes);

    class impl;

private:
    std::unique_ptr<impl> m_impl;
};

extern sourceAndEndpointManager gSourceAndEndpointManager;
