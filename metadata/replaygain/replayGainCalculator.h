#pragma once
// The replay-gain calculator's thread: takes the queued playlist files one by one, skips those that
// carry a track gain, measures the others on a private copy and puts the tagged copy in the file's
// place (MP3, FLAC, Ogg Vorbis; other types are measured only). The original is replaced only when
// the copy's tags read back the new gain and the original is still the very file that was copied,
// and every failure leaves it byte for byte as it was.
//
// It gives the head start whenever it has nothing to do, and sleeps until a file is queued (wake())
// or the stop comes; it never polls.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/threads/eventWaiter.h"
#include "metadata/replaygain/replayGainAnalysis.h"
#include "metadata/replaygain/replayGainDecoding.h"

class replayGainCalculator {
public:
    // test and benchmark seams; none is needed in the station
    struct hooks {
        // after the copy is tagged, before the original is checked and replaced
        std::function<void(const std::string& original)> beforePlacing;
        // after every decoded piece of a file
        std::function<void()> betweenBlocks;
    };

    replayGainCalculator(replayGainFeed feed, replayGainDecoderMaker makeDecoder, hooks seams = {});
    virtual ~replayGainCalculator();
    replayGainCalculator(const replayGainCalculator&) = delete;
    replayGainCalculator& operator=(const replayGainCalculator&) = delete;

    // the thread body; runs until the stop flag is set
    int operator()();
    // a file may have been queued; any thread
    void wake() { m_waiter.notify(); }

    // the gain as written into tags: six significant digits and " db"
    static std::string gainText(float gain);

private:
    bool nextFile();
    bool hasGain(const std::string& path);
    void calcFileGain(const std::string& path);
    // false when nothing was written into the copy
    bool analyzeFile(const std::string& copy, const std::string& type, std::string& text);
    void takePcm(std::uint32_t rate, std::uint32_t channels, const std::int16_t* samples, std::int64_t bytes);
    std::string workFolderPrefix();

    replayGainFeed m_feed;
    replayGainDecoderMaker m_makeDecoder;
    hooks m_hooks;
    eventWaiter m_waiter;

    std::vector<float> m_samples;
    std::unique_ptr<replayGainAnalysis> m_analysis;
    std::uint32_t m_analysisRate = 0;
    bool m_rateChangeLogged = false;
    bool m_prefixWarned = false;
};
