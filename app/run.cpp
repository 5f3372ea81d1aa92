/*
 * Carries one life of the program from start-up to shutdown, built so that it can be repeated in
 * the same process. run resets the flags, creates the global objects in dependency order, starts
 * the workers and enters the main loop. Exceptions from start-up or the loop are turned into a
 * result, and control then falls into one shared takedown that copes with a partial start. There,
 * threads are ended before the objects they use are destroyed. lifeObjects holds the owners, while
 * the rest of the program reaches the objects through global pointers.
 */
#include "app/run.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "admin/vu/vuMeter.h"
#include "app/decodeWiring.h"
#include "app/eventQueue.h"
#include "app/mainLog.h"
#include "app/mainLoop.h"
#include "app/replayGainWiring.h"
#include "app/serverControl.h"
#include "app/stationCalendarEnvironment.h"
#include "app/stationFiles.h"
#include "audio/capture/capture.h"
#include "audio/decoders/live/inputRings.h"
#include "audio/decodethread/decode.h"
#include "audio/dsp/dspManager.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/pendingTimeShift.h"
#include "audio/sources/sourceId.h"
#include "audio/sources/titleRecord.h"
#include "base/service/processEvents.h"
#include "base/service/stdServiceBase.h"
#include "metadata/replaygain/replayGainHeadStart.h"
#include "base/threads/thread.h"
#include "base/util/clock.h"
#include "base/util/fileHelpers.h"
#include "base/util/numberText.h"
#include "base/util/stopFlag.h"
#include "base/text/outside/outsideText.h"
#include "config/config.h"
#include "config/onChange.h"
#include "config/versionInfo.h"
#include "inputs/relay/sourceRelay.h"
#include "metadata/replaygain/replayGainCalculator.h"
#include "outputs/broadcast/broadcastStallManager.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "programming/calendar/calendarMgr.h"
#include "programming/dj/djMgr.h"
#include "programming/playlists/playlistMgr.h"

namespace {

startupObserver gStartupObserver = nullptr;


// Owns one global object of a life and publishes it through the global pointer that its users read.
template <class T>
class lifeObject {
public:
    explicit lifeObject(T*& global) : m_global(global) {}
    ~lifeObject() { destroy(); }
    lifeObject(const lifeObject&) = delete;
    lifeObject& operator=(const lifeObject&) = delete;

    template <class... Args>
    void create(Args&&... args) {
        // The global is set after construction has finished, so readers do not meet a half-built
        // object, and a throwing constructor leaves it as it was.
        m_owned = std::make_unique<T>(std::forward<Args>(args)...);
        m_global = m_owned.get();
    }
    // readers see null before the object goes
    void destroy() {
        // Calling this twice is harmless, which matters because the destructor calls it again
        // after run's explicit takedown.
        m_global = nullptr;
        m_owned.reset();
    }

private:
    // A reference to the global pointer itself, so create and destroy change what the rest of the
    // program sees.
    T*& m_global;
    std::unique_ptr<T> m_owned;
};

// a playlist that ends its calendar event tells the calendar, once the playlist manager's lock is released
void handFinishedIdToCalendar(int32_t id) {
    if (gCalendarMgr != nullptr) gCalendarMgr->deactivateByID(id);
}

// every decoded block's levels go to the VU meters
void showLevels(int sampleRate, int channels, const int16_t* samples, uint64_t sampleCount) {
    int left = 0;
    int right = 0;
    computeLevels(sampleRate, channels, samples, sampleCount, left, right);
    // The images are created after this observer is installed and can be absent, so the pointer is
    // tested for each block.
    if (gVUImages) vuSetImageLevels(*gVUImages, left, right);
    // A block that is not stereo publishes -1 for the right side instead of a level.
    vuPublishLevels(left, channels == 2 ? right : -1);
}

// the global objects of one life, declared in creation order
struct lifeObjects {
    lifeObject<djMgr> djManager{gDjMgr};
    // Declared before the calendar that is constructed with it, so it is destroyed after the
    // calendar.
    stationCalendarEnvironment calendarEnvironment;
    lifeObject<calendarMgr> calendar{gCalendarMgr};
    lifeObject<lockedRingBuffer> djRing{gDjRing};
    lifeObject<lockedRingBuffer> captureRing{gCaptureRing};
    lifeObject<lockedRingBuffer> relayRing{gRelayRing};
    lifeObject<decodedDataDistributor> distributor{gDecodedDataDistributor};
    lifeObject<playlistMgr> playlists{gPlaylistMgr};
    lifeObject<dspManager> dsp{gDspManager};
    lifeObject<broadcastStallManager> stallManager{gBroadcastStallManager};
    lifeObject<capture> soundCapture{gCapture};
    // the main event queue is published through setMainQueue instead
    std::unique_ptr<eventQueue> mainQueue;

    void createMainQueue() {
        mainQueue = std::make_unique<eventQueue>();
        // The queue is published before the poster is installed, so the first configuration change
        // already finds a queue to post to.
        setMainQueue(mainQueue.get());
        onChange::setMainMessagePoster(&postToMainQueue);
    }
    void destroyMainQueue() {
        // Taken down from the outside in: first the configuration stops posting, then other
        // threads lose the queue, and then it is freed. A second call finds nothing left to do.
        onChange::setMainMessagePoster(nullptr);
        setMainQueue(nullptr);
        mainQueue.reset();
    }
    // the configuration writes the playlists and DJ accounts of this life's managers
    void connectConfigWriter() {
        // The providers capture these pointers by value, so both managers must exist when this is
        // called, and the providers do not follow a later change of the globals.
        playlistMgr* playlists = gPlaylistMgr;
        djMgr* djs = gDjMgr;
        gOptions.setListProviders({[playlists] { return playlists->copyRegistry(); },
                                   [djs] { return djs->copyAllDJs(); }});
    }
    ~lifeObjects() {
        gOptions.setListProviders({});
        destroyMainQueue();
    }
};

// A restart calls run again in the same process, and the previous life ended with the stop flag
// set. Left that way, the new main loop would end before its first pass.
void resetLifeFlags() {
    gRestartRequired = false;
    captureActive = false;
    setStopRequested(false);
    clearFatalStop();
    nextTrackRequested = 0;
    playlistReloadRequest = 0;
    setTimeMultiplier(1);
    pendingTimeShift = 0.0;
}

void logConfigWarnings() {
    for (const auto& text : gOptions.loadMessages()) mainLog().warning(text.toStdString());
}

void logBanner(const uniString::utf8& version) {
    const std::string stars(63, '*');
    mainLog().info(stars);
    mainLog().info("** Pellmoor broadcast source for internet radio");
    mainLog().info("** Plays playlists, live DJs, sound capture and relays to streaming servers.");
    mainLog().info("** Use \"vandrel filename.conf\" to specify a config file.");
    mainLog().info(stars);
    mainLog().info("[PELLMOOR] KELD/posix(linux x64) v" + version.toStdString() + " (" + buildDate() + ") starting up...");
    mainLog().info("[MAIN] PID: " + toString(static_cast<long>(getpid())));
}

// the text up to and including the last '/', or empty when there is none
std::string folderPart(const uniString::utf8& path) {
    const std::string text = path.toStdString();
    const std::size_t slash = text.rfind('/');
    // For "/var/log/a.log" the last slash is at 8, so the first 9 characters, "/var/log/", are
    // returned.
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

// Settles which config file is in use and checks the settings that depend on it. A problem is
// thrown as a runtime_error, which run logs and turns into -2, before any global object has been
// created.
void checkConfiguration(stdServiceBase& service, const uniString::utf8& version) {
    const uniString::utf8 given = gOptions.configFileName();
    if (!given.empty() && config::fileExists(given)) {
        mainLog().info("[MAIN] Loaded config from " + given.toStdString());
    } else {
        // Noted before the choice, because another config file can name another log file.
        const uniString::utf8 logFileBefore = gOptions.logfile();
        if (!gOptions.chooseConfigFile()) {
            if (given.empty()) throw std::runtime_error("[MAIN] No config file passed");
            bool missing = false;
            const std::string problem = config::fileProblem(given, missing);
            // A file that is missing, or for which no particular problem was found, gets the
            // general message; other problems are quoted with the escaped path.
            if (problem.empty() || missing)
                throw std::runtime_error("[MAIN] Passed config file does not exist (check the file path exists)");
            throw std::runtime_error("[MAIN] Passed config file " + logEscape(given.toStdString()) + " " + problem);
        }
        const uniString::utf8 logFileNow = gOptions.logfile();
        if (logFileNow != logFileBefore) {
            const std::string folder = folderPart(logFileNow);
            // A bare file name has no folder to check. The check comes before the logger is
            // restarted on the new path.
            if (!folder.empty() && !globMatches(folder))
                throw std::runtime_error("[MAIN] Log file path does not exist (check the folder path exists)");
            service.loggerRestart(version, true);
        }
        mainLog().info("[MAIN] Loaded config from " + gOptions.configFileName().toStdString());
    }

    const int djPort = gOptions.djport();
    const int djPort2 = gOptions.djport2();
    // djport also occupies the port after it for its receiver. With djport 8000, a djport2 of 8000
    // or 8001 is refused, while 7999 and 8002 pass; 0 means djport2 is off.
    if (djPort2 > 0 && (djPort2 == djPort || djPort2 == djPort + 1))
        throw std::runtime_error("[MAIN] You need to change `djport2' to be at least `djport-1' or `djport+2' "
                                 "e.g. djport2=" +
                                 toString(djPort - 1) + " or djport2=" + toString(djPort + 2) +
                                 " as its currently set to overlap `djport' which is not allowed.");
}

void setClockFactor() {
    const int64_t wanted = gOptions.timemultiplier();
    // A refused value leaves the multiplier of 1 that resetLifeFlags set.
    if (!setTimeMultiplier(wanted))
        mainLog().warning("[MAIN] timemultiplier=" + toString(static_cast<long>(wanted)) +
                          " is not above 0; 1 is used");
    mainLog().info("[MAIN] TimeMultiplier = " + toString(static_cast<long>(gTimeMultiplier.load())) +
                   ", TimeShift = " + toString(pendingTimeShift.load()));
}

// what names the live source besides the stop flag
sourceAndEndpointManager::liveSourceProbes liveSources() {
    sourceAndEndpointManager::liveSourceProbes probes;
    // The probes are functions, so they report the state at the moment they are asked, not the
    // state at start-up.
    probes.captureRunning = [] { return captureActive.load(); };
    probes.djOnAir = onAirDJName;
    probes.relayActive = [] { return gSourceRelay.isActive(); };
    return probes;
}

// capture's lost audio goes unreported while a DJ is on air
bool djOnAir() { return gDjMgr != nullptr && gDjMgr->isDJActive(); }

void giveCaptureItsTitle() {
    // If another source holds the air, its title must not be replaced.
    if (!sameSource(gSourceAndEndpointManager.currentSource(), sourceId::capture())) return;
    titleRecord live;
    live.title = "Live";
    gSourceAndEndpointManager.setTitle(live, sourceId::capture(), false);
}

void writeBack() {
    try {
        if (gOptions.configrewrite()) gOptions.write();
    } catch (const std::exception& failure) {
        // A failed configuration write is logged and does not keep the calendar from being saved.
        mainLog().error(std::string("[MAIN] ") + failure.what());
    }
    if (gOptions.calendarrewrite()) saveCalendarToItsFile();
}

} // namespace

void setStartupObserver(startupObserver observer) { gStartupObserver = observer; }

int run(stdServiceBase& service) {
    resetLifeFlags();
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    int result = -1;
    // Becomes true when the loop returns without an exception. It decides whether settings are
    // written back, so a failed start leaves the files alone.
    bool loopEnded = false;
    lifeObjects objects;
    std::unique_ptr<Tthread<replayGainCalculator>> replayGainThread;
    std::unique_ptr<Tthread<decode>> decodeThread;
    bool endpointsStarted = false;

    try {
        const uniString::utf8 version = versionString();
        logConfigWarnings();
        logBanner(version);
        checkConfiguration(service, version);

        objects.djManager.create();
        objects.calendar.create(objects.calendarEnvironment);
        // Created early, so codes posted during the rest of start-up are kept until the loop runs.
        objects.createMainQueue();
        objects.djRing.create(inputRingSize);
        objects.captureRing.create(inputRingSize);
        objects.relayRing.create(inputRingSize);
        objects.distributor.create();
        gDecodedDataDistributor->setLevelsObserver(&showLevels);
        // The playlist manager gets its random source and the calendar callback as functions. The
        // callback tests the calendar pointer itself.
        objects.playlists.create([] { return std::rand(); }, &handFinishedIdToCalendar);
        objects.connectConfigWriter();
        // the head start belongs to this life's playlist manager
        resetReplayGainHeadStart();
        objects.dsp.create();
        objects.stallManager.create();

        setClockFactor();
        gCalendarMgr->loadCalendarFile(calendarFilePath());

        // The stages must be in place before the next two calls, which set gains on them.
        gDspManager->addGainStages();
        applyDJReplayGain();
        applyCaptureReplayGain();
        createVUImages();

        gPlaylistMgr->loadMainPlaylist(fromWorkingFolder(gOptions.playlistfile()), gOptions.playlists(),
                                       gOptions.archive());
        gPlaylistMgr->registerPlaylists(gOptions.getPlaylists());
        gDjMgr->setDJs(gOptions.getDJs());
        gSourceRelay.create();

        mainLog().info("[MAIN] Streaming thread starting");
        gDecodedDataDistributor->setCrossfade(gOptions.xfade() != 0);
        objects.soundCapture.create(&makeCaptureDevice, djOnAir);
        // Set before the manager starts, so it can ask for the live source from the outset.
        gSourceAndEndpointManager.setLiveSourceProbes(liveSources());
        // Set before the call, so that a start which throws partway is still followed by shutdown.
        endpointsStarted = true;
        gSourceAndEndpointManager.start();

        if (gOptions.capture()) {
            mainLog().info("[MAIN] Starting audio capture");
            gCapture->start(gOptions.capturedevice(), gOptions.captureinput(), gOptions.capturesamplerate(),
                            gOptions.capturechannels());
        }

        replayGainThread =
            std::make_unique<Tthread<replayGainCalculator>>(replayGainFeedOfRun(), replayGainDecoderMakerOfRun());
        {
            replayGainCalculator* calculator = replayGainThread.get();
            // The observer holds a bare pointer to the calculator, so the takedown removes it
            // before freeing the thread object. It is installed before the thread starts.
            gPlaylistMgr->setReplayGainQueuedObserver([calculator] { calculator->wake(); });
        }
        replayGainThread->start("rgcalc");

        mainLog().info("[MAIN] Playlist decoder thread starting");
        // The surface takes the distributor and DSP manager as they are now, so both had to be
        // created above.
        decodeThread = std::make_unique<Tthread<decode>>(decodeSurfaceOfRun());
        decodeThread->start("decode");

        startDJServers();
        startSpecialFileConverter(gOptions.getEndpoints());

        // These five fill wait indexes 1 to 5. startAdminServer appends the sixth and the queue's
        // event is appended seventh; the main loop's switch depends on exactly this order.
        waitList = {&gStopEvent, &gNextSongEvent, &gRotateLogEvent, &gReloadPlaylistEvent, &gToggleShuffleEvent};
        startFlashPolicyServer();
        startAdminServer();
        // Codes queued earlier have left the event set, so the loop picks them up on its first
        // passes.
        waitList.push_back(&objects.mainQueue->queueEvent());

        giveCaptureItsTitle();

        // Start-up has succeeded. 0 stays the result unless an admin restart, an exception or a
        // worker's fatal error replaces it.
        result = 0;
        if (gStartupObserver != nullptr) gStartupObserver();
        vuEnable();
        mainLoop(result);
        loopEnded = true;
    } catch (const std::exception& failure) {
        // Nothing is rethrown: the takedown below has to run after a failed start too, which is
        // why it tests for parts that were not created.
        mainLog().error(failure.what());
        result = -2;
    } catch (...) {
        mainLog().error("[MAIN] Unknown exception caught");
        result = -1;
    }

    if (loopEnded) {
        mainLog().info("[MAIN] Exiting loop");
        // Done while the managers still exist and before resetAll discards the options.
        writeBack();
    }

    // The flag reaches threads that poll it and the event those that wait on it. After a failed
    // start neither need have been set yet.
    setStopRequested(true);
    gStopEvent.set();
    // Comes before destroyVUImages, because stopping the admin server also resets the image
    // clients.
    shutdownAdminServer();
    stopSpecialFileConverter();
    stopFlashPolicyServer();
    stopDJServers();
    // The decode thread must have ended before the rings, playlist manager, distributor and DSP
    // manager it was bound to are destroyed.
    if (decodeThread) decodeThread->join();
    if (gSourceRelay.isCreated()) gSourceRelay.destroy();
    if (gCapture != nullptr) {
        // Stopped before it is destroyed, and while its ring still exists.
        gCapture->stop();
        objects.soundCapture.destroy();
    }
    // Joined while the playlist manager that supplies its paths is still there.
    if (replayGainThread) replayGainThread->join();
    decodeThread.reset();
    // Removed before the reset below, since a file queued afterwards would call wake on a freed
    // calculator.
    if (gPlaylistMgr != nullptr) gPlaylistMgr->setReplayGainQueuedObserver(nullptr);
    replayGainThread.reset();
    destroyVUImages();
    vuShutdown();
    if (endpointsStarted) gSourceAndEndpointManager.shutdown();

    // This explicit order is not the reverse of creation. The playlist manager goes before the
    // calendar, so an event id it hands over during the takedown still finds the calendar.
    objects.stallManager.destroy();
    objects.playlists.destroy();
    objects.djRing.destroy();
    objects.captureRing.destroy();
    objects.relayRing.destroy();
    // The servers and worker threads have ended by now, and a late post from elsewhere gets false.
    objects.destroyMainQueue();
    objects.distributor.destroy();
    objects.dsp.destroy();
    objects.calendar.destroy();
    objects.djManager.destroy();

    // The list still points at the event of the queue just freed. Emptying it also lets the next
    // life fill it from index 1.
    waitList.clear();
    gOptions.resetAll();

    // said last, once every thread has ended, so that it is the line an operator finds at the end
    const std::string fatal = fatalStopThread();
    if (!fatal.empty()) {
        mainLog().error("[MAIN] Station stopped by a fatal error of the " + fatal + " thread");
        // Overrides the earlier results, including 45: a fatal worker error during an admin
        // restart returns -3.
        result = fatalStopResult;
    }
    return result;
}
