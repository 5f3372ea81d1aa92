/*
 * Takes messages off a locked queue and, for each, converts a special file for the matching
 * endpoints or clears it at their senders. During a conversion the decoder pushes PCM into a plain
 * function, which finds the converter through a thread-local pointer and calls decodedBlock; the
 * block passes the DSP chain and goes on to the conversion's encoders. A failure inside that
 * callback is kept as text and thrown between decode calls. When the whole file is decoded and
 * flushed, each result is handed to its sender.
 */
#include "outputs/converter/specialFileConverter.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "audio/decoders/decoderRegistry.h"
#include "audio/dsp/dspManager.h"
#include "base/files/regularFile.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/pathHelpers.h"
#include "base/util/stopFlag.h"
#include "base/util/textHelpers.h"
#include "config/config.h"
#include "metadata/core/metadata.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/converter/specialFileConversion.h"
#include "outputs/log/streamLog.h"

namespace {

const std::string tag = "[SPECIALFILECONVERTER] ";

void debug(const std::string& text)
{
    if (gOptions.fileconverterdebug())
        streamLog().debug(tag + text);
}

// A decoder's sink is a plain function: it finds the conversion of its own thread here.
thread_local specialFileConverter* currentConverter = nullptr;

// Returns 0 even after a failed block; convertFile learns of the failure from m_blockFailure
// instead.
int32_t decodedBlockSink(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes)
{
    if (currentConverter)
        currentConverter->decodedBlock(sampleRate, channels, data, bytes);
    return 0;
}

// Sets the thread's converter for one scope and clears it on every way out, exceptions included,
// so that a late block finds no converter.
struct currentConversion {
    explicit currentConversion(specialFileConverter* c) { currentConverter = c; }
    ~currentConversion() { currentConverter = nullptr; }
};

} // namespace

const char* specialFileConverter::kindName(int32_t k)
{
    return k == backupFile ? "backup" : k == introFile ? "intro" : "unknown";
}

specialFileConverter::specialFileConverter(const std::list<endpointConfig>& endpoints, senderLookup senders)
    : m_endpoints(endpoints.begin(), endpoints.end()), m_senders(std::move(senders))
{
}

void specialFileConverter::queueMessage(const message& m)
{
    // The message is added and signalled under the lock that takeMessage holds while it tests the
    // queue, so a signal cannot slip in between its test and its wait.
    stackLock guard(m_queueLock);
    m_messages.push_back(m);
    m_queued.signal();
}

specialFileConverter::message specialFileConverter::takeMessage()
{
    stackLock guard(m_queueLock);
    // Tested again after each wake-up, since waking alone does not prove that a message is there.
    while (m_messages.empty())
        m_queued.wait(m_queueLock);
    message m = m_messages.front();
    m_messages.pop_front();
    return m;
}

int specialFileConverter::operator()()
{
    while (handleMessage(takeMessage())) {
    }
    return 0;
}

bool specialFileConverter::handleMessage(const message& m)
{
    try {
        // A stop message waits its turn behind older ones, but convertFile gives up early once the
        // stop flag is set, so these do not delay it for a whole file.
        if (m.action == stopAction) {
            debug("Received stop message");
            return false;
        }
        if (m.action == convertAction) {
            debug("Received convert message");
            if (m.path.empty())
                clearFile(m.kind);
            else
                convertFile(m.path, m.kind);
            return true;
        }
        streamLog().warning(tag + "Unknown action code.");
    } catch (const std::exception& e) {
        streamLog().error(tag + logEscape(e.what()));
    } catch (...) {
        streamLog().error(tag + "Fatal unknown exception");
    }
    return true;
}

std::vector<std::size_t> specialFileConverter::version21Endpoints() const
{
    // The results are positions in m_endpoints, not in a shortened list, because m_senders is
    // asked by the same position. With no lookup set, every endpoint of protocol 3 counts.
    std::vector<std::size_t> indices;
    // a refused endpoint has no sender: nothing is converted for it (its encoder may not even exist)
    for (std::size_t i = 0; i < m_endpoints.size(); ++i)
        if (m_endpoints[i].outputSettings.outprotocol == 3 && (!m_senders || m_senders(i)))
            indices.push_back(i);
    return indices;
}

void specialFileConverter::clearFile(int32_t kind)
{
    debug(std::string("Clearing file type ") + kindName(kind));
    for (std::size_t i : version21Endpoints()) {
        baseBroadcaster* sender = m_senders ? m_senders(i) : nullptr;
        if (sender)
            sender->clearSpecialFile(static_cast<uint32_t>(kind));
    }
}

// Runs inside the decoder's call. After one failed block the later ones are dropped, so the first
// failure is the one reported.
void specialFileConverter::decodedBlock(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes)
{
    // a failure must not cross the decoder: it is raised once the decoder returns
    if (!m_conversion || !m_blockFailure.empty() || bytes <= 0)
        return;
    try {
        // Emptied first: if the chain hands nothing back for this block, nothing of the previous
        // block is encoded again.
        m_processed.clear();
        uint32_t processedRate = sampleRate, processedChannels = channels;
        const auto start = std::chrono::steady_clock::now();
        // under the DSP mutex only the chain runs and the result is copied; resampling, encoding and
        // writing happen after it is released
        gDspManager->pcmBlockThroughDsp(
            dspManager::specialFileChain, static_cast<int>(sampleRate), static_cast<int>(channels), data,
            static_cast<uint64_t>(bytes), [&](int rate, int chans, const int16_t* pcm, uint64_t n) {
                // The chain may answer with another format than it was given, so the conversion is
                // told this one.
                processedRate = static_cast<uint32_t>(rate);
                processedChannels = static_cast<uint32_t>(chans);
                m_processed.assign(pcm, pcm + n / sizeof(int16_t));
            });
        const uint64_t held = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        m_longestDspHold = std::max(m_longestDspHold, held);
        if (!m_processed.empty())
            m_conversion->diskFunc(processedRate, processedChannels, m_processed.data(),
                                   m_processed.size() * sizeof(int16_t));
    } catch (const std::exception& e) {
        m_blockFailure = e.what();
    } catch (...) {
        m_blockFailure = "unknown failure of a decoded block";
    }
}

void specialFileConverter::convertFile(const uniString::utf8& path, int32_t kind)
{
    const std::string shownPath = logEscape(path.toStdString());
    debug("Converting file " + shownPath + " type " + kindName(kind));
    const std::vector<std::size_t> outputs = version21Endpoints();
    if (outputs.empty()) {
        streamLog().warning(tag + "No Zintaro (Quelmar 2) endpoints");
        return;
    }
    if (stopRequested())
        return;
    // The extension is put in lower case first, so its spelling in the file name does not affect
    // the choice of decoder.
    std::unique_ptr<abstractDecoder> decoder =
        decoderRegistry().make(uniString::utf8(toLowerCopy(fileExtension(path.toStdString()))));
    if (!decoder)
        throw std::runtime_error("Could not find a decoder for file " + path.toStdString());
    debug("Decoder for " + shownPath + " created");
    std::string why;
    uniqueFile source = fopenRegularFile(path.toStdString(), why);
    if (!source)
        throw std::runtime_error("could not open file " + path.toStdString() + ": " + why);
    debug("File " + shownPath + " is opened");

    specialFileConversion conversion(m_endpoints, outputs, gOptions.replaygaintmpdir().toStdString());
    m_longestDspHold = 0;
    // Points to a local object. The guards declared below it are destroyed first, so this pointer
    // and the thread's converter are cleared before the conversion goes and deletes its remaining
    // files.
    m_conversion = &conversion;
    m_blockFailure.clear();
    const currentConversion current(this);
    struct forget {
        specialFileConverter& self;
        ~forget() { self.m_conversion = nullptr; }
    } forgetAtEnd{*this};

    // Also done after the last block, but a conversion that throws does not get that far; this
    // call covers the file that follows such a failure.
    gDspManager->dropCarry(dspManager::specialFileChain);
    metadata tags;
    // Must come before the decoding loop: it fills the tags, and the gain found in them is set
    // before the first diskDecode. The gain call is made for a file without the tag too, with
    // hasGain false.
    decoder->fileLengthSeconds(source.get(), path, tags, decodedBlockSink);
    double gain = 0;
    const bool hasGain = tags.getReplayGain(gain);
    gDspManager->setConverterReplayGain(hasGain, gain);
    // A decoder that owns the file closes it itself; without the release it would be closed twice.
    if (decoder->ownsFile())
        source.release();
    // A block's own failure is thrown ahead of the stop, so its text is what handleMessage logs.
    const auto failed = [this] {
        if (!m_blockFailure.empty())
            throw std::runtime_error(m_blockFailure);
        if (stopRequested())
            throw std::runtime_error("Killed");
    };
    failed();
    while (decoder->diskDecode())
        failed();
    // The last diskDecode returns false and skips the check in the loop body, so a failure in its
    // blocks is caught here.
    failed();
    debug("File decoded " + std::to_string(conversion.decodedBytes()) + " bytes");
    debug("Longest DSP hold per block " + std::to_string(m_longestDspHold) + " us");
    source.reset();
    gDspManager->dropCarry(dspManager::specialFileChain);
    conversion.finish();
    decoder.reset();

    for (specialFileConversion::output& out : conversion.outputs()) {
        baseBroadcaster* sender = m_senders ? m_senders(out.endpointIndex) : nullptr;
        if (!sender)
            continue;
        // Handle and name are cleared after the call returns. If it throws, the conversion still
        // has both and deletes the file, as it does for an endpoint without a sender.
        sender->relaySpecialFile(out.file, uniString::utf8(out.name), static_cast<uint32_t>(kind));
        // the sender owns the file from now on
        out.file = nullptr;
        out.name.clear();
    }
}
