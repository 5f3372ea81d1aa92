/*
 * Runs libFLAC's pull loop over one file on a worker thread and hands the PCM out block by block.
 * The loop calls back into this class on that same thread: reads come from the file, metadata
 * blocks fill the stream information and tags, and each frame is checked, interleaved and left
 * pending until deliverPending, called by the user's thread, passes it to the sink. Errors, a stop
 * and the finished flag all take effect through the callbacks, which abort or report the end of
 * the stream. Each change the other side may wait for is followed by a notify on the wake signal.
 */
#include "audio/decoders/flac/flacWorker.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <stdexcept>

#include "audio/decoders/log/decodeLog.h"
#include "base/text/outside/outsideText.h"
#include "base/threads/stackLock.h"
#include "base/util/stopFlag.h"
#include "metadata/flac/flacMetadata.h"

namespace {

flacWorker& workerOf(void* self)
{
    // libFLAC hands back the pointer given to init_stream, which is the worker itself.
    return *static_cast<flacWorker*>(self);
}

} // namespace

const char* const flacWorker::endedBeforeMetadata = "[FLAC DECODE] Stream ended before its metadata";

flacWorker::flacWorker() : m_decoder(FLAC__stream_decoder_new())
{
    if (!m_decoder)
        throw std::runtime_error("Error creating FLAC decoder");
    // By default libFLAC reports only STREAMINFO; the comments and pictures have to be asked for,
    // and that before the decoder is initialised.
    if (!FLAC__stream_decoder_set_metadata_respond_all(m_decoder.get()))
        throw std::runtime_error("Error calling FLAC__stream_deocder_set_netadata_respond_all()");
}

flacWorker::~flacWorker()
{
    // libFLAC first, then the file it read from
    if (m_decoder && m_initialised)
        FLAC__stream_decoder_finish(m_decoder.get());
    m_decoder.reset();
    m_file.reset();
}

void flacWorker::takeFile(const uniString::utf8& path, std::FILE* file)
{
    m_path = path;
    m_file.reset(file);
    if (file)
        fseeko(file, 0, SEEK_SET);
    stackLock guard(m_finishedLock);
    m_finished = false;
}

int flacWorker::operator()()
{
    try {
        // The finished flag starts out true and takeFile clears it, so a thread started without a
        // file, or told to finish before it got going, does nothing.
        if (finished() || hasError())
            return 0;
        if (!m_file)
            throw std::runtime_error(FLAC__StreamDecoderInitStatusString[FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE]);
        const FLAC__StreamDecoderInitStatus status =
            FLAC__stream_decoder_init_stream(m_decoder.get(), readCallback, seekCallback, tellCallback, lengthCallback,
                                             eofCallback, writeCallback, metadataCallback, errorCallback, this);
        if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            throw std::runtime_error(FLAC__StreamDecoderInitStatusString[status]);
        m_initialised = true;
        // Stays in this call for the whole file; all reading, metadata handling and block writing
        // happens in callbacks beneath it.
        const bool ended = FLAC__stream_decoder_process_until_end_of_stream(m_decoder.get());
        // a file cut inside its metadata: name that rather than the pull loop's end state
        const streamInfo stream = info();
        // If a callback has already stored an error, such as a bad sample rate, that one stands,
        // because storeError ignores later texts.
        if (!stream.infoSeen || !stream.metadataComplete)
            storeError(endedBeforeMetadata);
        if (!ended)
            throw std::runtime_error(FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(m_decoder.get())]);
        setFinished();
    } catch (const std::exception& e) {
        // The error goes in before finished is set: diskDecode looks for an error once it sees
        // finished, and in the other order could take a failure for a normal end.
        storeError(e.what());
        setFinished();
    } catch (...) {
        storeError("Unknown exception");
        setFinished();
    }
    return 0;
}

bool flacWorker::finished()
{
    stackLock guard(m_finishedLock);
    return m_finished;
}

void flacWorker::setFinished()
{
    {
        // The inner scope releases this lock before notify takes the wake signal's own, so the two
        // are never nested.
        stackLock guard(m_finishedLock);
        m_finished = true;
    }
    m_wake.notify();
}

bool flacWorker::hasError()
{
    stackLock guard(m_errorLock);
    return m_error;
}

std::string flacWorker::errorText()
{
    stackLock guard(m_errorLock);
    return m_errorText;
}

void flacWorker::storeError(const std::string& text)
{
    {
        stackLock guard(m_errorLock);
        if (!m_error) {
            m_errorText = text;
            m_error = true;
        }
    }
    m_wake.notify();
}

flacWorker::streamInfo flacWorker::info()
{
    stackLock guard(m_infoLock);
    return m_info;
}

metadata flacWorker::takeTags()
{
    stackLock guard(m_infoLock);
    metadata taken(std::move(m_tags));
    m_tags.clear();
    return taken;
}

bool flacWorker::blockPending()
{
    stackLock guard(m_blockLock);
    // The pending size is in bytes, and 0 marks the block as free for the worker.
    return m_pending > 0;
}

bool flacWorker::deliverPending()
{
    {
        stackLock guard(m_blockLock);
        if (m_pending == 0)
            return false;
        // under the lock, so the worker cannot overwrite the block while the sink reads it
        if (m_sink)
            m_sink(m_blockRate, m_blockChannels, m_block.get(), m_pending);
        // The block is freed even when no sink is set, otherwise the worker would wait for room
        // for ever. The notify that follows wakes it.
        m_pending = 0;
    }
    m_wake.notify();
    return true;
}

// ---- file callbacks ----

FLAC__StreamDecoderReadStatus flacWorker::readCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                       void* self)
{
    flacWorker& worker = workerOf(self);
    std::FILE* file = worker.m_file.get();
    // libFLAC may read a long way looking for a frame it never finds: the user's stop ends that, and so
    // does an error (nothing more will be written) or the end of the audio STREAMINFO announced
    if (!file || *bytes == 0 || worker.finished() || stopRequested() || worker.hasError())
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    // The count grows with every read after the metadata and returns to 0 with every written
    // frame. At exactly 1048576 bytes reading goes on; one byte more ends it. The test comes
    // before the read, so the read that crosses the limit still reaches libFLAC.
    if (worker.m_readingFrames && !worker.m_pastLastSample && worker.m_readSinceFrame > junkLimit) {
        decodeLog().warning("[FLAC DECODE] No frame in " + std::to_string(worker.m_readSinceFrame) + " bytes of " +
                            logEscape(worker.m_path.toStdString()) + ", the rest of the file is skipped");
        worker.m_pastLastSample = true;
    }
    if (worker.m_pastLastSample) {
        *bytes = 0;
        // Given as the end of the stream rather than an abort, so that libFLAC sees the skipped
        // rest as an ordinary end of file.
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    *bytes = std::fread(buffer, 1, *bytes, file);
    // Bytes read before the metadata is complete are left out, so a large embedded picture cannot
    // use up the limit.
    if (worker.m_readingFrames)
        worker.m_readSinceFrame += *bytes;
    if (*bytes > 0)
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    // A read of 0 bytes can mean the end or a failure; only the stream's error flag tells them
    // apart.
    return std::ferror(file) ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus flacWorker::seekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self)
{
    std::FILE* file = workerOf(self).m_file.get();
    if (!file || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus flacWorker::tellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self)
{
    std::FILE* file = workerOf(self).m_file.get();
    // A missing file gets the same -1 that a failing ftello returns, so one test covers both.
    const off_t at = file ? ftello(file) : -1;
    if (at < 0)
        return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus flacWorker::lengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                           void* self)
{
    std::FILE* file = workerOf(self).m_file.get();
    struct stat status;
    // Asking the descriptor for the size leaves the read position alone, which seeking to the end
    // would not.
    if (!file || fstat(fileno(file), &status) != 0)
        return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    *length = static_cast<FLAC__uint64>(status.st_size);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool flacWorker::eofCallback(const FLAC__StreamDecoder*, void* self)
{
    std::FILE* file = workerOf(self).m_file.get();
    // feof turns true only after a read has run into the end, so standing right behind the last
    // byte does not count yet. A missing file counts as ended.
    return !file || std::feof(file);
}

// ---- decoding callbacks ----

FLAC__StreamDecoderWriteStatus flacWorker::writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* self)
{
    flacWorker& worker = workerOf(self);
    // An exception must not travel through libFLAC's C code, so it is turned into a stored error
    // and an abort here.
    try {
        return worker.writeFrame(frame, buffer);
    } catch (const std::exception& e) {
        worker.storeError(e.what());
    } catch (...) {
        worker.storeError(std::string("writeCallback") + " Unknown exception");
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

bool flacWorker::waitForRoom()
{
    for (;;) {
        // Noted before the checks: a delivery or stop announced between them and the wait changes
        // the generation, and waitPast returns at once.
        const uint64_t noted = m_wake.generation();
        // Tested before the room, so that once the worker is told to end, a free block is not
        // filled again.
        if (stopRequested() || finished() || hasError())
            return false;
        if (!blockPending())
            return true;
        m_wake.waitPast(noted);
    }
}

void flacWorker::checkFrame(const FLAC__Frame& frame, const FLAC__int32* const buffer[])
{
    // One copy serves all checks, so the lock is not held while they run or throw. The frame must
    // match STREAMINFO because the block was sized from it.
    const streamInfo stream = info();
    if (!stream.infoSeen || !stream.metadataComplete)
        throw std::runtime_error(std::string("writeCallback") + " stream info not set. Internal error.");
    if (frame.header.sample_rate != stream.sampleRate)
        throw std::runtime_error("FLAC mid stream sample rate changes not allowed.");
    if (frame.header.channels != stream.channels)
        throw std::runtime_error("FLAC mid stream channel changes not allowed.");
    if (frame.header.bits_per_sample != stream.bitsPerSample)
        throw std::runtime_error("FLAC mid stream bps changes not allowed.");
    uint32_t capacity = 0;
    {
        stackLock guard(m_blockLock);
        capacity = m_capacity;
    }
    // The capacity is in bytes; halved it gives 16-bit samples, and divided by the channels the
    // samples per channel. For stereo with a maximum of 4096 that is 16384 / 2 / 2 = 4096, so a
    // frame of 4097 is refused before it could overrun the block. The channel count is 1 or 2 once
    // the information has been seen, so the division is defined.
    if (frame.header.blocksize > (capacity / 2) / stream.channels)
        throw std::runtime_error(std::string("writeCallback") +
                                 " samples in flac block exceed max specified in streaminfo metadata");
    if (!buffer[0])
        throw std::runtime_error("FLAC error. No left channel ptr");
    if (stream.channels == 2 && !buffer[1])
        throw std::runtime_error("FLAC error. No right channel ptr");
}

FLAC__StreamDecoderWriteStatus flacWorker::writeFrame(const FLAC__Frame* frame, const FLAC__int32* const buffer[])
{
    if (!frame)
        throw std::runtime_error(std::string("writeCallback") + " null frame pointer");
    if (!buffer)
        throw std::runtime_error(std::string("writeCallback") + " null buffer pointer");
    // Only this thread makes a block pending, so the room found here still holds when the copy
    // below takes the lock.
    if (!waitForRoom())
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    checkFrame(*frame, buffer);

    const uint32_t channels = frame->header.channels;
    const uint32_t samples = frame->header.blocksize;
    {
        stackLock guard(m_blockLock);
        // Planar input becomes interleaved output: left 0, right 0, left 1, right 1. The mask
        // keeps the low 16 bits, so -1 becomes 0xFFFF and is stored as -1 again.
        int16_t* out = m_block.get();
        for (uint32_t i = 0; i < samples; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                *out++ = static_cast<int16_t>(static_cast<uint32_t>(buffer[c][i]) & 0xFFFFu);
        m_blockRate = frame->header.sample_rate;
        m_blockChannels = channels;
        // In bytes: 4096 stereo samples give 16384. Setting it is what hands the block to the
        // user's thread.
        m_pending = samples * channels * 2;
    }
    // Counted per channel, the unit of the announced total, so that errorCallback can compare the
    // two.
    m_samplesWritten += samples;
    m_readSinceFrame = 0;
    m_wake.notify();
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flacWorker::metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self)
{
    flacWorker& worker = workerOf(self);
    // This callback has no result to abort with; a stored error makes the next read abort instead.
    try {
        if (block)
            worker.takeMetadata(*block);
    } catch (const std::exception& e) {
        worker.storeError(e.what());
    } catch (...) {
        worker.storeError(std::string("metadataCallback") + " Unknown exception");
    }
}

void flacWorker::takeStreamInfo(const FLAC__StreamMetadata_StreamInfo& block)
{
    // These checks throw before anything is stored, so infoSeen stays false for a refused format
    // and no frame of it can pass checkFrame.
    if (block.channels < 1 || block.channels > 2)
        throw std::runtime_error("Bad FLAC channel count (" + std::to_string(block.channels) + ")");
    if (block.sample_rate < 8000 || block.sample_rate > 96000)
        throw std::runtime_error("Bad FLAC sample rate (" + std::to_string(block.sample_rate) + ")");
    if (block.bits_per_sample != 16)
        throw std::runtime_error("Bad FLAC bits per sample (" + std::to_string(block.bits_per_sample) + ")");

    // A maximum of 0 means unknown, so the largest value of the 16-bit field is assumed. For
    // stereo that makes a block of 65535 * 2 * 2 = 262140 bytes.
    const uint32_t maxBlock = block.max_blocksize ? block.max_blocksize : 65535;
    {
        stackLock guard(m_blockLock);
        m_capacity = block.channels * 2 * maxBlock;
        m_block.reset(new int16_t[m_capacity / 2]);
        m_pending = 0;
    }
    // The block is allocated before infoSeen is set, so whoever sees the flag can count on the
    // buffer. The block lock has been released by now, which keeps the two locks apart.
    stackLock guard(m_infoLock);
    m_info.channels = block.channels;
    m_info.sampleRate = block.sample_rate;
    m_info.bitsPerSample = block.bits_per_sample;
    m_info.totalSamples = block.total_samples;
    m_info.infoSeen = true;
}

void flacWorker::takeMetadata(const FLAC__StreamMetadata& block)
{
    // Taken even when the tags are left alone, since decoding needs the format.
    if (block.type == FLAC__METADATA_TYPE_STREAMINFO) {
        takeStreamInfo(block.data.stream_info);
    } else if (m_leaveTags) {
        // comments and pictures are the user's already
    } else if (block.type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        stackLock guard(m_infoLock);
        const FLAC__StreamMetadata_VorbisComment& comments = block.data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
            FLAC_mapComment(m_commentState, comments.comments[i], m_tags);
    } else if (block.type == FLAC__METADATA_TYPE_PICTURE) {
        stackLock guard(m_infoLock);
        FLAC_mapPicture(m_commentState, block.data.picture, m_tags);
    }
    // Tested apart from the block types, since any of them can come last; a file with nothing but
    // STREAMINFO completes here too.
    if (block.is_last) {
        {
            // The mapping is finished and the flag set under one lock, so a user who sees
            // metadataComplete takes finished tags.
            stackLock guard(m_infoLock);
            if (!m_leaveTags)
                finishCommentMapping(m_commentState, m_tags);
            m_info.metadataComplete = true;
        }
        m_readingFrames = true;
        m_wake.notify();
    }
}

void flacWorker::errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self)
{
    flacWorker& worker = workerOf(self);
    const uint64_t announced = worker.info().totalSamples;
    // With 441000 samples announced and written, a lost sync only means trailing bytes and ends
    // the file normally; with 440000 written it is an error. When the total is unknown, every lost
    // sync is an error.
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC && announced != 0 &&
        worker.m_samplesWritten >= announced) {
        // libFLAC may lose sync several times before the next read ends the stream, and one
        // warning is enough.
        if (!worker.m_pastLastSample)
            decodeLog().warning("[FLAC DECODE] No frame after the last sample of " +
                                logEscape(worker.m_path.toStdString()) + ", the rest of the file is skipped");
        worker.m_pastLastSample = true;
        return;
    }
    // One damaged frame ends the decoding: the stored error makes the next read or write abort.
    worker.storeError(FLAC__StreamDecoderErrorStatusString[status]);
}
