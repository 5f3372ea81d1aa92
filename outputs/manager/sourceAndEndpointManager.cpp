/*
 * Builds the sending side of a run from the configured endpoints and takes it down again. For each
 * endpoint it accepts, start makes an encoder with its thread and a sender that reads the
 * encoder's output ring, then registers the pair with the title scheduler. Protocols 2 and 3 get
 * one framed sender for sound and titles; the others get a stream and a separate title thread.
 * shutdown joins these threads before it frees what they use. In between, title and source calls
 * go on to the scheduler, and leastQueuedAudio measures the rings.
 */
#include "outputs/manager/sourceAndEndpointManager.h"

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/encoders/encoderRegistrationError.h"
#include "audio/encoders/framework/abstractEncoder.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "base/buffers/lockedRingBuffer.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/thread.h"
#include "base/util/clock.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "audio/encoders/factory/encoderFactory.h"
#include "outputs/log/streamLog.h"
#include "outputs/manager/titleScheduler.h"
#include "outputs/quelmar/quelmarStream.h"
#include "outputs/titles/quelmarMetadata.h"
#include "outputs/zint/zint2Broadcaster.h"

sourceAndEndpointManager gSourceAndEndpointManager;

namespace {

const std::string tag = "[SOURCEANDENDPOINTMANAGER] ";

// the lowest bit rate that gives at least one byte a second
constexpr int32_t lowestBitRate = 8;

// n counts from 1, like the numbers in setting names such as bitrate_1. The name is escaped
// because it is free text from the configuration.
std::string endpointText(int n, const endpointConfig& e)
{
    std::string text = "Endpoint " + std::to_string(n);
    if (!e.name.empty()) text += " (" + logEscape(e.name.toStdString()) + ")";
    return text;
}

// An endpoint that cannot be served is left out; the others go on. Nothing of it has started.
void refuseEndpoint(int n, const endpointConfig& e, const std::string& settings, const std::string& reason)
{
    streamLog().error(tag + endpointText(n, e) + " refused, " + settings + ": " +
                      logEscape(reason) + "; none of its threads starts");
}

std::string formatSettings(const endpointConfig& e)
{
    const auto& s = e.encoderSettings;
    return "encoder=" + logEscape(s.encoder.toStdString()) + " samplerate=" + std::to_string(s.samplerate) +
           " channels=" + std::to_string(s.channels) + " bitrate=" + std::to_string(s.bitrate);
}

} // namespace

// The vectors of unique_ptr own the threads and encoders; those of plain pointers only borrow from
// them and must be emptied with them. Each object is held by pointer so that its address stays the
// same when a vector grows, since callbacks and other objects keep references to it.
class sourceAndEndpointManager::impl {
public:
    // The scheduler asks for the source, the time in milliseconds and the crossfade setting
    // through these callbacks. The first one reads m_impl, which is not set until this constructor
    // has returned, so it must not be called during construction.
    explicit impl(sourceAndEndpointManager& owner)
        : scheduler([&owner] { return owner.currentSource(); }, [] { return static_cast<int64_t>(timeMillis()); },
                    [] { return gDecodedDataDistributor && gDecodedDataDistributor->crossfadeEnabled(); }),
          factory(makeEncoderThread)
    {
    }

    titleScheduler scheduler;
    std::vector<std::unique_ptr<Tthread<quelmarMetadata>>> quelmarTitleSenders;
    std::vector<std::unique_ptr<Tthread<quelmarStream>>> quelmarStreams;
    std::vector<std::unique_ptr<Tthread<zint2Broadcaster>>> framedBroadcasters;
    // per configured endpoint, its sender; null for one that was refused
    std::vector<baseBroadcaster*> broadcasterOfEndpoint;
    std::vector<metadataSink*> titleSinks;
    // Entry i here and entry i of endpointBroadcasters belong to the same accepted endpoint, which
    // leastQueuedAudio relies on. broadcasterOfEndpoint counts refused ones too: with the second
    // of three endpoints refused, it holds A, null, C, while endpointBroadcasters holds A, C.
    std::vector<std::unique_ptr<abstractEncoder>> endpointEncoders;
    std::vector<baseBroadcaster*> endpointBroadcasters;
    encoderFactory factory;
    liveSourceProbes probes;
};

sourceAndEndpointManager::sourceAndEndpointManager() : m_impl(std::make_unique<impl>(*this)) {}

sourceAndEndpointManager::~sourceAndEndpointManager() = default;

void sourceAndEndpointManager::setEncoderFactory(encoderFactory factory)
{
    // An empty factory brings back the built-in one, so start can call it without a test.
    m_impl->factory = factory ? std::move(factory) : encoderFactory(makeEncoderThread);
}

void sourceAndEndpointManager::setLiveSourceProbes(liveSourceProbes probes)
{
    // Any probe may be left empty; currentSource then treats that source as not active.
    m_impl->probes = std::move(probes);
}

void sourceAndEndpointManager::start()
{
    impl& d = *m_impl;
    d.scheduler.clearTitles();
    const std::list<endpointConfig> endpoints = gOptions.getEndpoints();
    int n = 1;
    for (const endpointConfig& e : endpoints) {
        const auto& enc = e.encoderSettings;
        const auto& out = e.outputSettings;
        // Added before the checks, so that a refused endpoint keeps its place and later ones stay
        // at their configured position. For the same reason n is advanced on each way out of the
        // loop body.
        d.broadcasterOfEndpoint.push_back(nullptr);
        // a value that only fails here refuses its endpoint alone, named as its setting in the file
        const std::string instance = "_" + std::to_string(n) + "=";
        // Checked before the factory is called, so no encoder has to be undone.
        if (enc.bitrate < lowestBitRate) {
            refuseEndpoint(n, e, "bitrate" + instance + std::to_string(enc.bitrate),
                           "too low (at least " + std::to_string(lowestBitRate) + " bits per second)");
            ++n;
            continue;
        }
        std::unique_ptr<abstractEncoder> encoder;
        try {
            encoder = d.factory(e);
        } catch (const encoderRegistrationError& refused) {
            refuseEndpoint(n, e, refused.setting() + "=" + std::to_string(refused.value()), refused.what());
            ++n;
            continue;
        }
        if (!encoder) {
            refuseEndpoint(n, e, "encoder" + instance + logEscape(enc.encoder.toStdString()),
                           "no such encoder; the encoders are " + encoderNames());
            ++n;
            continue;
        }
        try {
            // Done while the encoder is still held by the local pointer alone: when setup throws,
            // the encoder is freed with that pointer, and no list or thread knows of it.
            encoder->setup();
        } catch (const std::exception& refused) {
            refuseEndpoint(n, e, formatSettings(e), refused.what());
            ++n;
            continue;
        }
        // the codec may code another rate than the configured one: the stream announces, paces and
        // schedules its titles by the rate it really has
        const int32_t bitRate = static_cast<int32_t>(encoder->bitRate());
        // Taken before the move, which leaves the local pointer empty; the encoder itself does not
        // move.
        abstractEncoder& encoderRef = *encoder;
        d.endpointEncoders.push_back(std::move(encoder));
        streamLog().info(tag + "Encoder thread " + std::to_string(n) + " starting");
        encoderRef.startThread("enc:" + std::to_string(n));
        streamLog().info(tag + "Broadcast thread " + std::to_string(n) + " starting");

        if (out.outprotocol == 2 || out.outprotocol == 3) {
            // the framed sender carries its titles on the audio connection: it is its own title sink
            zint2Broadcaster::settings framed;
            framed.serverAddress = out.serverip;
            framed.serverPort = out.serverport;
            framed.streamId = out.zintstreamid;
            framed.userId = out.zintuserid;
            framed.password = out.zintauth;
            framed.encoderType = enc.encoder;
            framed.bitrate = bitRate;
            framed.sendRadioMetadata = out.zintradiometadata;
            framed.sendNewMetadata = out.zintnewmetadata;
            framed.version21 = out.outprotocol == 3;
            auto broadcaster = std::make_unique<Tthread<zint2Broadcaster>>(framed, encoderRef.outputRing());
            Tthread<zint2Broadcaster>& broadcasterRef = *broadcaster;
            d.framedBroadcasters.push_back(std::move(broadcaster));
            d.titleSinks.push_back(&broadcasterRef);
            d.endpointBroadcasters.push_back(&broadcasterRef);
            // The last entry is the null added for this endpoint at the top of the loop.
            d.broadcasterOfEndpoint.back() = &broadcasterRef;
            broadcasterRef.start("zint:" + std::to_string(n));
            titleScheduler::endpoint scheduled{&broadcasterRef, &encoderRef.outputRing(),
                                               static_cast<uint32_t>(bitRate), encoderRef.codecDelay()};
            // These callbacks hold references to the encoder and the sender. shutdown therefore
            // clears the scheduler's endpoints before it destroys either.
            scheduled.heldAudio = [&encoderRef] { return encoderRef.heldAudio(); };
            scheduled.creditInHand = [&broadcasterRef] { return broadcasterRef.creditInHand(); };
            d.scheduler.addEndpoint(scheduled);
            ++n;
            continue;
        }

        // Here titles travel apart from the sound, so the scheduler below gets this object as the
        // title sink, while ring and credit come from the encoder and the stream.
        auto titles = std::make_unique<Tthread<quelmarMetadata>>(out.serverip, out.serverport, out.password);
        Tthread<quelmarMetadata>& titlesRef = *titles;
        d.quelmarTitleSenders.push_back(std::move(titles));
        d.titleSinks.push_back(&titlesRef);
        titlesRef.start("titles:" + std::to_string(n));

        auto stream = std::make_unique<Tthread<quelmarStream>>(out.serverip, out.serverport, out.password,
                                                                bitRate, enc.encoder, encoderRef.outputRing());
        // Both callbacks are set before the stream's thread starts, so that it finds them from its
        // first connection on. A lost stream sets the current source again, without crossfade and
        // with force.
        stream->setOnStreamLost([this] { setActiveSource(currentSource(), false, true); });
        // The title sender must outlive the stream that calls it; shutdown keeps it until the
        // stream's thread has been joined.
        stream->setOnStreamUp([&titlesRef] { titlesRef.serverBack(); });
        Tthread<quelmarStream>& streamRef = *stream;
        d.quelmarStreams.push_back(std::move(stream));
        streamRef.start("send:" + std::to_string(n));
        d.endpointBroadcasters.push_back(&streamRef);
        d.broadcasterOfEndpoint.back() = &streamRef;
        titleScheduler::endpoint scheduled{&titlesRef, &encoderRef.outputRing(), static_cast<uint32_t>(bitRate),
                                           encoderRef.codecDelay()};
        scheduled.heldAudio = [&encoderRef] { return encoderRef.heldAudio(); };
        scheduled.creditInHand = [&streamRef] { return streamRef.creditInHand(); };
        d.scheduler.addEndpoint(scheduled);
        ++n;
    }
}

// Gives the shortest playing time of coded sound still waiting at any endpoint, counting its ring
// and what the encoder itself holds. The result is -1 when no endpoint counts, because there are
// none or each is stalled or has no bit rate, so callers must test for a negative value.
std::chrono::microseconds sourceAndEndpointManager::leastQueuedAudio()
{
    // the list changes only in start and shutdown, never while the decode thread runs
    std::chrono::microseconds least(-1);
    const impl& d = *m_impl;
    for (std::size_t i = 0; i < d.endpointEncoders.size(); ++i) {
        const auto& encoder = d.endpointEncoders[i];
        const uint64_t bitRate = encoder->bitRate();
        // A rate of zero cannot be turned into a time and would divide by zero below.
        if (bitRate == 0)
            continue;
        // a stalled sender's ring is thrown away once a second: it would read empty and have the
        // decode thread hand silence over live audio to every endpoint
        if (gBroadcastStallManager && gBroadcastStallManager->isStalled(d.endpointBroadcasters[i]))
            continue;
        // Bytes times 8 bits times a million, over bits per second: 16000 bytes at 128000 give
        // 1000000 microseconds, one second. The product is 128000000000, so the fill is widened to
        // 64 bits first.
        const uint64_t ringMicroseconds = uint64_t{encoder->outputRing().fill()} * 8000000u / bitRate;
        const std::chrono::microseconds queued =
            std::chrono::microseconds(static_cast<int64_t>(ringMicroseconds)) + encoder->heldAudio();
        // A negative least means that no endpoint has been counted yet, so the first one is taken
        // whatever its value.
        if (least.count() < 0 || queued < least)
            least = queued;
    }
    return least;
}

void sourceAndEndpointManager::shutdown()
{
    impl& d = *m_impl;
    // The scheduler goes first because it holds pointers to the title sinks and rings that are
    // destroyed below.
    d.scheduler.clearTitles();
    d.scheduler.clearEndpoints();
    // These joins only wait and nothing here tells a thread to end, so the run must already be
    // stopping. The encoders are joined last, and none is destroyed until every sender reading its
    // ring has ended.
    for (auto& t : d.quelmarTitleSenders)
        t->join();
    for (auto& s : d.quelmarStreams)
        s->join();
    for (auto& z : d.framedBroadcasters)
        z->join();
    for (auto& e : d.endpointEncoders)
        e->joinThread();
    d.titleSinks.clear();
    d.endpointBroadcasters.clear();
    d.quelmarTitleSenders.clear();
    d.endpointEncoders.clear();
    d.quelmarStreams.clear();
    d.framedBroadcasters.clear();
    // Emptied like the others so that another start would count positions from zero again.
    d.broadcasterOfEndpoint.clear();
}

// The order of the tests is the order of precedence: capture, then a DJ, then the relay, with the
// playlist when none of them is active. While the program stops, the answer is an empty sourceId
// and no probe is called.
sourceId sourceAndEndpointManager::currentSource()
{
    if (stopRequested())
        return sourceId();
    const liveSourceProbes& p = m_impl->probes;
    if (p.captureRunning && p.captureRunning())
        return sourceId::capture();
    // Filled in by the probe when it answers true, and made part of the source's identity.
    uniString::utf8 name;
    if (p.djOnAir && p.djOnAir(name))
        return sourceId::dj(name);
    if (p.relayActive && p.relayActive())
        return sourceId::relay();
    return sourceId::playlist();
}

uint64_t sourceAndEndpointManager::broadcasterCount()
{
    return m_impl->endpointBroadcasters.size();
}

// The index runs over accepted endpoints, from 0 to broadcasterCount() - 1, and is not the
// position in the configuration.
baseBroadcaster& sourceAndEndpointManager::broadcasterAt(uint64_t index)
{
    if (index >= m_impl->endpointBroadcasters.size())
        throw std::runtime_error(std::string("broadcaster") + " index " + std::to_string(index) + " out of range");
    return *m_impl->endpointBroadcasters[index];
}

baseBroadcaster* sourceAndEndpointManager::broadcasterOfEndpoint(uint64_t endpointIndex)
{
    const auto& all = m_impl->broadcasterOfEndpoint;
    // A position past the end gives null just as a refused endpoint does, so before start and
    // after shutdown every position gives null.
    return endpointIndex < all.size() ? all[endpointIndex] : nullptr;
}

void sourceAndEndpointManager::setTitle(const titleRecord& title, const sourceId& source, bool crossfading)
{
    // This and the calls below keep nothing here. The scheduler lives as long as the manager, so
    // they reach a valid object before start and after shutdown too.
    m_impl->scheduler.setTitle(title, source, crossfading);
}

void sourceAndEndpointManager::setActiveSource(const sourceId& source, bool crossfading, bool force)
{
    m_impl->scheduler.setActiveSource(source, crossfading, force);
}

void sourceAndEndpointManager::forgetTitle(const sourceId& source)
{
    m_impl->scheduler.forgetTitle(source);
}

sourceId sourceAndEndpointManager::activeSource()
{
    return m_impl->scheduler.activeSource();
}

bool sourceAndEndpointManager::storedTitle(const sourceId& source, titleRecord& title)
{
    return m_impl->scheduler.storedTitle(source, title);
}
