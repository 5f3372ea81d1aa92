/*
 * Builds the surroundings in which a test runs the real decode thread and sees what comes out. The
 * station puts its own objects into the program's globals and starts the thread, which asks the
 * scripted playlist for songs; the PCM goes through the distributor to the recording encoder,
 * which polls it on a thread of its own. Create the station before the encoder, whose thread picks
 * up the global distributor as soon as it runs, and destroy the encoder first.
 */
#include "tests/audio/decodethread/decodeTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <stdexcept>

#include "app/decodeWiring.h"
#include "audio/decoders/live/inputRings.h"
#include "audio/decoders/log/decodeLog.h"
#include "audio/dsp/dspManager.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "base/buffers/lockedRingBuffer.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "programming/dj/djMgr.h"
#include "tests/support/shell.h"
#include "tests/support/waitUntil.h"

namespace decodeTest {

// The value lands in the global options and outlasts the test; no station puts it back, so a test
// that changes an option has to reset it.
void setOption(const char* name, const char* value)
{
    gOptions.optionRegistry().at(name).assignFromString(gOptions, 0, value);
}

int openDescriptorCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
        --count; // the directory stream itself
    }
    return count;
}

// Rounds to whole frames before multiplying by 4 (two channels of 16 bits), so the result never
// splits a frame: 0.5 s is 22050 frames, 88200 bytes.
uint64_t pcmBytes(double seconds)
{
    return static_cast<uint64_t>(std::llround(seconds * 44100)) * 4;
}

// ---- the encoder ----

recordingEncoder::recordingEncoder(blockHook hook)
    : encoderBase(true, 44100, 2), m_hook(std::move(hook)), m_thread([this] { run(); })
{
}

recordingEncoder::~recordingEncoder()
{
    // The loop looks at the flag between pieces, so a hook that is still running holds up the join
    // until it returns.
    m_quit = true;
    m_thread.join();
}

std::vector<uint8_t> recordingEncoder::received() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

void recordingEncoder::run()
{
    constexpr uint64_t pieceBytes = 8192;
    decodedDataDistributor& d = *gDecodedDataDistributor;
    uint64_t blocks = 0;
    bool inBlock = false;
    while (!m_quit) {
        const uint64_t available = d.encoderDataAvailable(this);
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // A block can take several rounds of the loop; the flag keeps the hook to the first of
        // them.
        if (!inBlock) {
            inBlock = true;
            if (m_hook)
                m_hook(blocks);
        }
        // With 20000 bytes available the pieces are 8192, 8192 and 3616; the last equals what is
        // available, which ends the block and moves the count on.
        const uint64_t take = std::min(available, pieceBytes);
        const uint8_t* p = d.encoderDataPtr(this);
        {
            // Copied before the distributor is told the piece is consumed, because p points into
            // its data; the lock only covers the copy, so received() never waits for a hook or a
            // poll.
            std::lock_guard<std::mutex> guard(m_lock);
            m_received.insert(m_received.end(), p, p + take);
        }
        // counted before the distributor hears of it: once every block is taken, the count is whole
        m_receivedBytes += take;
        d.encoderDataConsumed(this, take);
        if (take == available) {
            inBlock = false;
            ++blocks;
        }
    }
}

// ---- the playlist ----

scriptedPlaylist::scriptedPlaylist(std::vector<step> script, const recordingEncoder* encoder)
    : m_script(std::move(script)), m_encoder(encoder)
{
}

// The functions handed out keep a bare pointer to this playlist, so it must outlive the decode
// thread that calls them.
playlistAccess scriptedPlaylist::access()
{
    playlistAccess a;
    a.waitHeadStart = [] {};
    a.nextSong = [this] { return answer(); };
    // Shares the lock under which queueNext() calls the observer: replacing the observer waits for
    // a running call to end, and the observer must not call back into the playlist, or it would
    // deadlock.
    a.setChangeObserver = [this](std::function<void()> observer) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_changeObserver = std::move(observer);
    };
    return a;
}

void scriptedPlaylist::queueNext(step next)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Once requests have run past the script, empty steps fill the gap so that the insert position
    // exists: after 3 requests to an empty script, the new step goes to index 3 and answers the
    // fourth. Steps not yet asked for move back by one.
    m_script.resize(std::max(m_script.size(), m_requests.size()));
    m_script.insert(m_script.begin() + static_cast<std::ptrdiff_t>(m_requests.size()), std::move(next));
    if (m_changeObserver)
        m_changeObserver();
}

playlistSong scriptedPlaylist::answer()
{
    request r;
    r.at = std::chrono::steady_clock::now();
    r.receivedBefore = m_encoder ? m_encoder->receivedBytes() : 0;
    r.hadTitle = gSourceAndEndpointManager.storedTitle(sourceId::playlist(), r.storedTitle);
    std::size_t index;
    step s;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The number of earlier requests is the index of the step, so noting the request also
        // moves the script on, even when the answer is a failure.
        index = m_requests.size();
        m_requests.push_back(r);
        if (index < m_script.size())
            s = m_script[index];
    }
    playlistSong song;
    // A step with only a failure text is not an empty answer; where both are set, the failure wins
    // over the path.
    if (s.path.empty() && s.failure.empty())
        return song;
    if (!s.failure.empty())
        throw std::runtime_error(s.failure);
    song.path = s.path;
    // The lambda owns its copy, as it may be called after this function and its step are gone.
    const std::vector<std::string> next = s.next;
    song.extensionXml = [next] {
        std::string xml = "<extension>";
        for (const std::string& n : next)
            xml += "<next>" + n + "</next>";
        return uniString::utf8(xml + "</extension>");
    };
    return song;
}

std::vector<scriptedPlaylist::request> scriptedPlaylist::requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

std::size_t scriptedPlaylist::requestCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.size();
}

// ---- the station ----

station::station() : m_decodeLog(decodeLog())
{
    // These flags are global to the process, so whatever an earlier test left is cleared before a
    // thread can see it.
    setStopRequested(false);
    clearFatalStop();
    nextTrackRequested = 0;
    m_djs = std::make_unique<djMgr>();
    m_installed.install(gDjMgr, m_djs.get());
    m_djRing = std::make_unique<lockedRingBuffer>(inputRingSize);
    m_captureRing = std::make_unique<lockedRingBuffer>(inputRingSize);
    m_relayRing = std::make_unique<lockedRingBuffer>(inputRingSize);
    m_installed.install(gDjRing, m_djRing.get());
    m_installed.install(gCaptureRing, m_captureRing.get());
    m_installed.install(gRelayRing, m_relayRing.get());
    m_distributor = std::make_unique<decodedDataDistributor>();
    m_distributor->setCrossfade(false);
    m_installed.install(gDecodedDataDistributor, m_distributor.get());
    m_dsp = std::make_unique<dspManager>();
    m_dsp->addGainStages();
    m_installed.install(gDspManager, m_dsp.get());
    m_stalls = std::make_unique<broadcastStallManager>();
    m_installed.install(gBroadcastStallManager, m_stalls.get());

    sourceAndEndpointManager::liveSourceProbes probes;
    probes.djOnAir = onAirDJName;
    gSourceAndEndpointManager.setLiveSourceProbes(probes);
}

station::~station()
{
    // The thread is joined first, since it works with the objects taken down below.
    stop();
    gSourceAndEndpointManager.setLiveSourceProbes({});
    // The globals get their former values back before the objects are freed, so none of them is
    // left pointing at a destroyed one.
    m_installed.restoreAll();
    m_stalls.reset();
    m_dsp.reset();
    m_distributor.reset();
    m_djs.reset();
    setStopRequested(false);
    clearFatalStop();
    nextTrackRequested = 0;
}

namespace {

std::string tone(const testSupport::tempFolder& folder, const std::string& name, double seconds)
{
    // The suffix keeps the source apart from the converted file in the same folder: dj.mp3 is made
    // from dj.mp3.source.wav.
    const std::string path = folder.file(name + ".source.wav");
    testSupport::run("sox -q -n -r 44100 -c 2 -b 16 " + testSupport::quoted(path) + " synth " +
                     std::to_string(seconds) + " sine 440 sine 660");
    return path;
}

} // namespace

std::string station::wav(const std::string& name, double seconds)
{
    const std::string path = m_folder.file(name);
    testSupport::run("sox -q -n -r 44100 -c 2 -b 16 -t wav " + testSupport::quoted(path) + " synth " +
                     std::to_string(seconds) + " sine 440 sine 660");
    return path;
}

std::string station::mp3(const std::string& name, double seconds)
{
    const std::string path = m_folder.file(name);
    testSupport::run("lame --quiet -b 128 " + testSupport::quoted(tone(m_folder, name, seconds)) + " " +
                     testSupport::quoted(path));
    return path;
}

std::string station::flac(const std::string& name, double seconds)
{
    const std::string path = m_folder.file(name);
    testSupport::run("flac --silent -f -o " + testSupport::quoted(path) + " " +
                     testSupport::quoted(tone(m_folder, name, seconds)));
    return path;
}

std::string station::ogg(const std::string& name, double seconds)
{
    const std::string path = m_folder.file(name);
    testSupport::run("oggenc -Q -o " + testSupport::quoted(path) + " " +
                     testSupport::quoted(tone(m_folder, name, seconds)));
    return path;
}

std::string station::write(const std::string& name, const std::string& bytes)
{
    return m_folder.write(name, bytes);
}

// Goes through the manager's own steps: account, enabling, run permission, then the stream type
// with the continue permission. An encoder hook may call this; the block at hand is then not taken
// until it returns.
bool station::djOnAir(const std::string& name, const std::string& streamType)
{
    djMgr::accounts_t accounts;
    accounts[name] = djInfo(1, name, "secret");
    m_djs->setDJs(accounts);
    if (!m_djs->enableDJ(name, false))
        return false;
    bool archive = false;
    const bool granted = testSupport::waitUntil(
        [&] { return m_djs->requestRunPermission(name, "secret", "127.0.0.1", 1, archive) == runGranted; },
        std::chrono::seconds(20));
    return granted && m_djs->requestContinuePermission(name, "secret", streamType) == continueGoOn;
}

void station::djLeaves(const std::string& name)
{
    m_djs->djDone(name);
}

void station::feedDJ(const std::vector<uint8_t>& bytes)
{
    // All bytes must fit into the ring at once. A failed assertion only leaves this function; the
    // test itself goes on.
    ASSERT_EQ(m_djRing->write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
}

void station::start(playlistAccess access, failureBackoff::schedule retries)
{
    decodeSurface surface = decodeSurfaceOfRun();
    surface.playlist = std::move(access);
    m_thread = std::make_unique<Tthread<decode>>(std::move(surface), retries);
    m_thread->start();
}

void station::start(playlistAccess access, std::function<std::chrono::microseconds()> queuedForEndpoints)
{
    decodeSurface surface = decodeSurfaceOfRun();
    surface.playlist = std::move(access);
    surface.queuedForEndpoints = std::move(queuedForEndpoints);
    m_thread = std::make_unique<Tthread<decode>>(std::move(surface));
    m_thread->start();
}

void station::start()
{
    // Nothing is replaced here, so songs come from the run's own playlist manager, which the test
    // has to install first.
    m_thread = std::make_unique<Tthread<decode>>(decodeSurfaceOfRun());
    m_thread->start();
}

void station::stop()
{
    // Lets a test stop the thread itself and the destructor call this again.
    if (!m_thread)
        return;
    // Must come before the join, which waits for the thread to see it. The flag stays set until
    // the station is destroyed.
    setStopRequested(true);
    m_thread->join();
    m_thread.reset();
}

} // namespace decodeTest
