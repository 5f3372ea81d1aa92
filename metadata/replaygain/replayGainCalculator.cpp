/*
 * Worker that takes paths from the feed one at a time, measures each track that has no gain tag
 * yet and puts a tagged copy in its place. operator() loops over nextFile, which skips files
 * through hasGain and hands the others to calcFileGain. There the file is copied to a private
 * folder, analyzeFile decodes and tags the copy, and place moves the result over the original.
 * Decoded samples reach m_analysis through takePcm, and that analysis serves one file only.
 */
#include "metadata/replaygain/replayGainCalculator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/files/copyStream.h"
#include "base/files/exclusiveFile.h"
#include "base/files/regularFile.h"
#include "base/files/safeFileReplace.h"
#include "base/text/outside/outsideText.h"
#include "base/util/numberText.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "metadata/flac/flacReplayGainWriter.h"
#include "metadata/id3v2/writer/mp3ReplayGainWriter.h"
#include "metadata/metadataLog.h"
#include "metadata/replaygain/gainReadBack.h"
#include "metadata/replaygain/originalFile.h"
#include "metadata/replaygain/privateWorkFolder.h"
#include "metadata/vorbis/oggReplayGainWriter.h"

namespace {

std::string lowerExtension(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "/a.b/song" has no type, while
    // "/x/Song.MP3" gives "mp3".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string type = path.substr(dot + 1);
    for (char& c : type)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return type;
}

bool isWritten(const std::string& type)
{
    return type == "mp3" || type == "flac" || type == "ogg";
}

void log(const std::string& text)
{
    metadataLog().info("[RGCALC] " + text);
}

void debug(const std::string& text)
{
    if (gOptions.rgcalcdebug())
        metadataLog().debug("[RGCALC] " + text);
}

// copies the regular file into a new file that nobody else can have prepared
void copyInto(const std::string& source, const std::string& target)
{
    std::string why;
    uniqueFile in = fopenRegularFile(source, why);
    if (!in)
        throw std::runtime_error("copyFile could not open file " + source + ": " + why);
    uniqueFile out(createExclusiveFile(target));
    if (!out)
        throw std::runtime_error("copyFile could not open output file " + target);
    const copyResult copied = copyStream(in.get(), [&out](const void* data, std::size_t size) {
        return std::fwrite(data, 1, size, out.get()) == size;
    });
    if (copied == copyResult::writeFailed)
        throw std::runtime_error("copyFile I/O error writing file " + target);
    if (copied == copyResult::readFailed)
        throw std::runtime_error("copyFile I/O error reading file " + source);
    // fclose writes out what is still buffered, so the copy is complete only when it succeeds.
    if (std::fclose(out.release()) != 0)
        throw std::runtime_error("copyFile I/O error writing file " + target);
}

// the tagged copy replaces the original through a temporary beside it, with the original's exact
// mode, owner and group, or not at all
void place(const std::string& copy, const std::string& path)
{
    safeFileReplace replacement(path, true);
    if (!replacement.open())
        throw std::runtime_error("calcFileGain could not prepare the replacement of " + path +
                                 " with its mode, owner and group; left as it is");
    std::string why;
    uniqueFile in = fopenRegularFile(copy, why);
    if (!in)
        throw std::runtime_error("calcFileGain could not read the tagged copy " + copy);
    const copyResult copied = copyStream(in.get(), [&replacement](const void* data, std::size_t size) {
        return replacement.write(data, size);
    });
    if (copied == copyResult::writeFailed)
        throw std::runtime_error("calcFileGain could not write the replacement of " + path + "; left as it is");
    if (copied == copyResult::readFailed)
        throw std::runtime_error("calcFileGain I/O error reading file " + copy);
    if (!replacement.commit())
        throw std::runtime_error("calcFileGain could not replace " + path + "; left as it is");
}

} // namespace

replayGainCalculator::replayGainCalculator(replayGainFeed feed, replayGainDecoderMaker makeDecoder, hooks seams)
    : m_feed(std::move(feed)), m_makeDecoder(std::move(makeDecoder)), m_hooks(std::move(seams))
{
}

replayGainCalculator::~replayGainCalculator() = default;

// calcFileGain parses this text again with strtod, which stops at the space: "-4.18 db" reads as
// -4.18. The number must therefore stay in front.
std::string replayGainCalculator::gainText(float gain)
{
    return toString(gain) + " db";
}

// Runs until a stop is requested. A round that handled a file, or failed on one, goes straight on
// to the next; one that found nothing, or has the option off, waits to be notified.
int replayGainCalculator::operator()()
{
    log("Thread running");
    // Lets a stop request end the wait below.
    stopWakeRegistration onStop([this] { m_waiter.notify(); });
    while (!stopRequested()) {
        // Rearmed before the feed is asked, so that a notification arriving during the round still
        // counts at the wait that ends it.
        m_waiter.rearm();
        bool worked = false;
        if (gOptions.calculatereplaygain()) {
            try {
                worked = nextFile();
            } catch (const std::exception& failure) {
                metadataLog().error("[RGCALC] " + logEscape(failure.what()));
                // A failed file counts as work, so the files behind it are not held up by the
                // wait.
                worked = true;
            } catch (...) {
                metadataLog().error("[RGCALC] Unknown exception");
                worked = true;
            }
        } else {
            m_feed.giveHeadStart();
        }
        if (!worked && !stopRequested())
            m_waiter.waitNotified(-1);
    }
    log("Thread exiting");
    m_feed.giveHeadStart();
    return 0;
}

// True means a path was taken, even if it already had a gain; only an empty path from the feed
// gives false.
bool replayGainCalculator::nextFile()
{
    const std::string path = m_feed.nextPath();
    if (path.empty()) {
        m_feed.giveHeadStart();
        debug("No file");
        return false;
    }
    debug("Looking at file " + logEscape(path));
    if (hasGain(path))
        return true;
    log("Calculating replay gain for " + logEscape(path));
    calcFileGain(path);
    return true;
}

bool replayGainCalculator::hasGain(const std::string& path)
{
    auto decoder = m_makeDecoder(lowerExtension(path));
    if (!decoder)
        throw std::runtime_error("No decoder found for " + path);
    std::string why;
    uniqueFile file = fopenRegularFile(path, why);
    if (!file)
        throw std::runtime_error("Error opening " + path + " skipped");
    metadata md;
    decoder->readTags(path, file.get(), md);
    // The decoder may have taken over the stream while reading; file must then let go, or it would
    // be closed twice.
    if (decoder->ownsFile())
        (void)file.release();
    // a tag playback cannot read is still a tag: the writers append, so measuring again would leave the
    // unreadable one first, and fail again at every turn
    return md.replayGainText() != nullptr;
}

std::string replayGainCalculator::workFolderPrefix()
{
    const std::string prefix = gOptions.replaygaintmpdir().toStdString();
    // Without the final slash "/tmp/rg" makes "/tmp/rgvdl-..." beside that folder, not in it. An
    // empty prefix draws no warning and puts the work folder in the current directory.
    if (!prefix.empty() && prefix.back() != '/' && !m_prefixWarned) {
        m_prefixWarned = true;
        metadataLog().warning("[RGCALC] replaygaintmpdir " + logEscape(prefix) +
                              " does not end with '/': the work folders are named " + logEscape(prefix) +
                              "vdl-...");
    }
    return prefix;
}

// The work is done on a private copy, and a failed check throws before place, so the original is
// replaced only by the last call. folder removes the copy on return and on a throw alike.
void replayGainCalculator::calcFileGain(const std::string& path)
{
    const std::string type = lowerExtension(path);
    // Taken before copying and compared after it, so that a file written meanwhile does not leave
    // a mixed copy to be measured.
    const originalFile before = originalFile::inspect(path);
    privateWorkFolder folder(workFolderPrefix());
    debug("Temp folder is " + logEscape(folder.path()));
    const std::string copy = folder.file("copy." + type);
    copyInto(path, copy);
    if (!originalFile::inspect(path).sameAs(before))
        throw std::runtime_error("calcFileGain " + path + " changed during analysis; left as it is");

    std::string text;
    // False means there is nothing to place: writing is switched off or the type has no writer.
    if (!analyzeFile(copy, type, text))
        return;

    if (m_hooks.beforePlacing)
        m_hooks.beforePlacing(path);
    double readBack = 0.0;
    if (!readBackGain(copy, type, readBack) || std::fabs(readBack - std::strtod(text.c_str(), nullptr)) > 1e-6)
        throw std::runtime_error("calcFileGain the tags of the copy of " + path +
                                 " do not hold the new gain; left as it is");
    originalFile now;
    // inspect also throws when the file has gone or gained a second link; both count as changed
    // here.
    try {
        now = originalFile::inspect(path);
    } catch (const std::exception&) {
        throw std::runtime_error("calcFileGain " + path + " changed during analysis; left as it is");
    }
    if (!now.sameAs(before))
        throw std::runtime_error("calcFileGain " + path + " changed during analysis; left as it is");
    place(copy, path);
}

// Measures the copy and writes the gain into its tags. text is set once the measurement succeeds,
// but the result is true only when a writer has run.
bool replayGainCalculator::analyzeFile(const std::string& copy, const std::string& type, std::string& text)
{
    debug("Analyzing " + logEscape(copy));
    m_analysis.reset();
    m_analysisRate = 0;
    m_rateChangeLogged = false;
    // Frees the analysis on the throwing paths too, so it does not outlive its file.
    struct analysisEnd {
        std::unique_ptr<replayGainAnalysis>& analysis;
        ~analysisEnd() { analysis.reset(); }
    } endAnalysis{m_analysis};

    {
        // This block bounds file as well as decoder: a stream the decoder did not take over is
        // closed here, before a writer opens the copy by path.
        std::string why;
        uniqueFile file = fopenRegularFile(copy, why);
        if (!file)
            throw std::runtime_error("analyzeFile Could not open file " + copy);
        if (stopRequested())
            throw std::runtime_error("analyzeFile killed");
        auto decoder = m_makeDecoder(type);
        if (!decoder)
            throw std::runtime_error("analyzeFile Could not create decoder for file " + copy);
        metadata md;
        // Samples are not returned by the decoder: they arrive through this callback in takePcm,
        // which creates m_analysis.
        decoder->start(copy, file.get(), md,
                       [this](std::uint32_t rate, std::uint32_t channels, const std::int16_t* samples,
                              std::int64_t bytes) { takePcm(rate, channels, samples, bytes); });
        if (decoder->ownsFile())
            (void)file.release();
        if (stopRequested())
            throw std::runtime_error("analyzeFile killed");
        while (!stopRequested() && decoder->decodeNext())
            if (m_hooks.betweenBlocks)
                m_hooks.betweenBlocks();
        // The loop ends on a stop as well as at the end of the audio, and a gain from half a track
        // must not be written.
        if (stopRequested())
            throw std::runtime_error("analyzeFile killed");
        // the decoder ends, and lets the file go, before a writer touches the copy
        decoder.reset();
    }
    // Empty when no PCM came or its rate has no filter table. Audio shorter than one block passes,
    // with a gain of 0.
    if (!m_analysis)
        throw std::runtime_error("analyzeFile no audio analysed for file " + copy);
    text = gainText(m_analysis->titleGain());
    m_analysis.reset();
    debug("Result is " + text + " updating metadata");
    if (gOptions.replaygaindontwrite()) {
        log("DO NOT WRITE set. File not updated");
        return false;
    }
    if (!isWritten(type))
        return false;
    if (type == "flac")
        FLAC_addReplayGain(copy, text);
    else if (type == "ogg")
        OGG_addReplayGain(copy, text);
    else
        addReplayGain(copy, text);
    debug("Done");
    return true;
}

void replayGainCalculator::takePcm(std::uint32_t rate, std::uint32_t channels, const std::int16_t* samples,
                                   std::int64_t bytes)
{
    // The first supported rate picks the filters for the whole file. For an unsupported one create
    // gives null, so the next call tries again with its own rate.
    if (!m_analysis) {
        m_analysis = replayGainAnalysis::create(rate);
        m_analysisRate = rate;
    } else if (rate != m_analysisRate && !m_rateChangeLogged) {
        // once per file: a file cannot flood the log
        m_rateChangeLogged = true;
        metadataLog().error("[RGCALC] RG analysis frequence change");
    }
    if (!m_analysis || channels == 0 || bytes <= 0 || samples == nullptr)
        return;
    // bytes covers the 16-bit samples of all channels: 8192 bytes of stereo are 4096 samples, or
    // 2048 frames.
    const std::size_t count = static_cast<std::size_t>(bytes / 2);
    if (m_samples.size() < count)
        m_samples.resize(count);
    // Converted without scaling, since the analysis expects values on the 16-bit scale.
    for (std::size_t i = 0; i < count; ++i)
        m_samples[i] = samples[i];
    m_analysis->analyzeSamples(m_samples.data(), channels, count / channels);
}
