/*
 * Builds the set of callbacks through which decoding reaches the playlist, the live DJ, the relay
 * and the outputs. Most callbacks look up their global manager when they are called, so a manager
 * may appear or vanish between calls. Where one is null, they do nothing or report nothing on air,
 * except nextSong, which throws.
 */
#include "app/decodeWiring.h"

#include <memory>
#include <stdexcept>

#include "audio/dsp/dspManager.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "config/djInfo.h"
#include "inputs/relay/sourceRelay.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "programming/dj/djMgr.h"
#include "programming/playlists/playlistMgr.h"

namespace {

playlistMgr& manager()
{
    // Copied to a local so that the test and the use see the same pointer.
    playlistMgr* m = gPlaylistMgr;
    if (!m)
        throw std::runtime_error("No playlist manager");
    return *m;
}

// hold and release bracket a check of active by stopping and allowing DJ transitions. The client's
// address and port are fetched only because getActiveDJ fills them in.
liveGate djGate()
{
    liveGate gate;
    gate.hold = [] {
        if (djMgr* djs = gDjMgr)
            djs->disallowTransition();
    };
    gate.active = [](uniString::utf8& type, uniString::utf8& name) {
        djMgr* djs = gDjMgr;
        if (!djs)
            return false;
        djInfo account;
        uniString::utf8 clientAddress;
        uint32_t clientPort = 0;
        const bool onAir = djs->getActiveDJ(account, type, clientAddress, clientPort);
        // Copied whether or not a DJ is on air, so the name means something only when the result
        // is true.
        name = account.name;
        return onAir;
    };
    gate.release = [] {
        if (djMgr* djs = gDjMgr)
            djs->allowTransition();
    };
    return gate;
}

// The same three steps for the relay, with its decoder-ready mark as the gate. active leaves the
// name argument untouched.
liveGate relayGate()
{
    liveGate gate;
    gate.hold = [] { gSourceRelay.clearDecoderReady(); };
    gate.active = [](uniString::utf8& type, uniString::utf8&) {
        int64_t number = 0;
        uniString::utf8 text;
        return gSourceRelay.getInfo(type, number, text);
    };
    gate.release = [] { gSourceRelay.setDecoderReady(); };
    return gate;
}

} // namespace

playlistAccess playlistManagerAccess()
{
    playlistAccess access;
    access.waitHeadStart = [] { playlistMgr::waitReplayGainHeadStart(); };
    access.setChangeObserver = [](std::function<void()> observer) {
        // Without a manager the observer is dropped, not kept for later, so it must be set once
        // the manager exists.
        if (playlistMgr* m = gPlaylistMgr)
            m->setChangeObserver(std::move(observer));
    };
    access.nextSong = [] {
        // Both callbacks below share this record, which lives as long as either of them. The
        // manager is asked for a file once per nextSong call, not again when the callbacks run.
        auto record = std::make_shared<songRecord>(manager().getNextFile());
        playlistSong song;
        song.path = record->current().fileEntryPath();
        song.extensionXml = [record] { return playlistMgr::buildExtensionXML(*record); };
        // read once for the upcoming-songs block and the decoder alike
        song.knownTags = [record](int fd, metadata& tags) {
            fileEntry& entry = record->current();
            try {
                entry.load();
            } catch (const std::exception&) {
                return false; // the decoder reads the file and says what is wrong with it
            }
            // Loaded tags are handed out only if the entry confirms this descriptor. On each false
            // return tags is left unchanged.
            if (!entry.loadedFrom(fd))
                return false;
            tags = entry.getMetadata();
            return true;
        };
        return song;
    };
    return access;
}

decodeSurface decodeSurfaceOfRun()
{
    decodeSurface surface;
    // Taken by value, but its callbacks still look up gPlaylistMgr at each call.
    surface.playlist = playlistManagerAccess();
    surface.currentSource = [] { return gSourceAndEndpointManager.currentSource(); };
    surface.setTitle = [](const titleRecord& title, const sourceId& source, bool crossfading) {
        gSourceAndEndpointManager.setTitle(title, source, crossfading);
    };
    surface.setActiveSource = [](const sourceId& source, bool crossfading, bool force) {
        gSourceAndEndpointManager.setActiveSource(source, crossfading, force);
    };
    surface.setTimedContent = [](bool timed) {
        if (broadcastStallManager* stalls = gBroadcastStallManager)
            stalls->setTimedContent(timed);
    };
    surface.dj = djGate();
    surface.relay = relayGate();
    surface.queuedForEndpoints = [] { return gSourceAndEndpointManager.leastQueuedAudio(); };
    // Unlike the managers in the callbacks, these two globals are read once, here, so they must be
    // set before this function runs.
    surface.distributor = gDecodedDataDistributor;
    surface.dsp = gDspManager;
    return surface;
}
