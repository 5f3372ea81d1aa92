#pragma once
// Everything the decode thread reaches outside its decoders, handed in by whoever runs it: the
// playlist, the source and endpoint manager's choice of the live source and its titles, the stall
// manager's timed-content flag, the gates of the DJ and relay inputs, the distributor and the DSP
// manager. The run binds the station's objects; a test can bind its own.

#include <chrono>
#include <functional>

#include "audio/decodethread/playlistAccess.h"
#include "audio/sources/sourceId.h"
#include "audio/sources/titleRecord.h"
#include "base/text/unicode/uniString.h"

class decodedDataDistributor;
class dspManager;

// The input of a live stream (the DJ on air, the relayed stream): while held, it hands over no new
// stream, so the one the decode thread finds stays until released.
struct liveGate {
    // the stream on offer: its type text and, for a DJ, the DJ's name; false when there is none
    using streamInfo = std::function<bool(uniString::utf8& type, uniString::utf8& name)>;

    std::function<void()> hold;
    streamInfo active;
    std::function<void()> release;

    bool bound() const { return hold && active && release; }
};

struct decodeSurface {
    playlistAccess playlist;
    // the live source now; kind none while the station stops
    std::function<sourceId()> currentSource;
    std::function<void(const titleRecord&, const sourceId&, bool crossfading)> setTitle;
    std::function<void(const sourceId&, bool crossfading, bool force)> setActiveSource;
    // the live sources' content runs in real time, a file's does not
    std::function<void(bool timed)> setTimedContent;
    liveGate dj;
    liveGate relay;
    // the audio queued for the endpoint that holds least (its ring and what its encoder holds);
    // negative, or unset, while there is no endpoint to tell
    std::function<std::chrono::microseconds()> queuedForEndpoints;
    decodedDataDistributor* distributor = nullptr;
    dspManager* dsp = nullptr;
};
