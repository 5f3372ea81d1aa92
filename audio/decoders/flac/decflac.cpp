/*
 * Decodes a FLAC file with two threads. calculateFileLength hands the file to the worker, starts
 * it and waits for its stream information and metadata; diskDecode then passes one finished block
 * to the sink per call. Both note the wake generation before they look at the worker's state, so a
 * change made in between ends the wait at once. An instance serves one file, because a second
 * start throws.
 */
#include "audio/decoders/flac/decflac.h"

#include <stdexcept>
#include <string>

#include "audio/decoders/log/decodeLog.h"
#include "base/util/stopFlag.h"

decflac::decflac() : abstractDecoder("FLAC"), m_worker(new Tthread<flacWorker>()) {}

decflac::~decflac()
{
    // The thread uses the worker's members, so it must be joined before they go. setFinished comes
    // first: it ends a wait for room and makes the next read abort, without which join could
    // block.
    if (m_started) {
        m_worker->setFinished();
        m_worker->join();
    }
}

void decflac::calculateFileLength(const uniString::utf8& path, std::FILE* file, metadata& tags, uint64_t* length,
                                  double* seconds)
{
    if (m_started)
        throw std::runtime_error("thread::start() - Already exists");
    m_path = path;
    m_worker->takeFile(path, file);
    // Must precede start, since the worker thread reads this choice without a lock.
    if (tagsKnown())
        m_worker->leaveTags();
    m_worker->setSink(sink());
    m_worker->start("flac");
    m_started = true;

    flacWorker::streamInfo stream;
    bool endedEarly = false;
    for (;;) {
        const uint64_t noted = m_worker->wake().generation();
        if (stopRequested() || m_worker->hasError())
            break;
        // finished is read before the stream information: a worker that finished after
        // completing it is not mistaken for one that never got there
        const bool done = m_worker->finished();
        stream = m_worker->info();
        if (stream.infoSeen && stream.metadataComplete)
            break;
        if (done) {
            endedEarly = true;
            break;
        }
        m_worker->wake().waitPast(noted);
    }

    if (stopRequested()) {
        tags.clear();
        return;
    }
    if (m_worker->hasError())
        throw std::runtime_error(m_worker->errorText());
    if (endedEarly)
        throw std::runtime_error(flacWorker::endedBeforeMetadata);

    if (!tagsKnown())
        tags = m_worker->takeTags();
    // Samples are counted per channel, so 441000 at 44100 Hz give 10 seconds for mono and stereo
    // alike. A total of 0 means unknown: seconds stays untouched and length receives 0.
    if (stream.totalSamples != 0 && stream.sampleRate != 0) {
        if (seconds)
            *seconds = static_cast<double>(stream.totalSamples) / static_cast<double>(stream.sampleRate);
    } else {
        decodeLog().warning("[FLAC DECODE] Could not calculate file length");
    }
    if (length)
        *length = stream.totalSamples;
}

bool decflac::diskDecode()
{
    if (!m_started)
        return false;
    for (;;) {
        const uint64_t noted = m_worker->wake().generation();
        if (m_worker->deliverPending())
            return true;
        if (stopRequested()) {
            m_worker->setFinished();
            return false;
        }
        // a block written just before the worker finished is still delivered
        if (m_worker->finished() && !m_worker->blockPending()) {
            // The worker stores an error before it sets finished, so one that ended the decoding
            // is already visible here.
            if (m_worker->hasError())
                throw std::runtime_error(m_worker->errorText());
            return false;
        }
        m_worker->wake().waitPast(noted);
    }
}
