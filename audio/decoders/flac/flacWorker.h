#pragma once
// The libFLAC stream decoder of one file and the pull loop that runs it on a thread of its own.
// Worker and user hand blocks over one at a time: the worker fills the block only while none is
// pending, the user delivers it to the sink under the block lock. Every field is read and written
// under the lock named for it, and each lock is taken alone.

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "audio/decoders/abstractDecoder.h"
#include "audio/decoders/live/wakeSignal.h"
#include "base/text/unicode/uniString.h"
#include "base/threads/mutex.h"
#include "metadata/core/metadata.h"
#include "metadata/vorbis/commentMapState.h"

class flacWorker {
public:
    struct streamInfo {
        bool infoSeen = false;
        bool metadataComplete = false;
        uint32_t channels = 0;
        uint32_t sampleRate = 0;
        uint32_t bitsPerSample = 0;
        uint64_t totalSamples = 0;
    };

    static const char* const endedBeforeMetadata;
    // Bytes read without a frame coming out before the rest of the file is skipped: a frame of this
    // format is at most about 256 KiB, and a run of zeros inside one would otherwise be read to its
    // end as a single unending residual.
    static constexpr uint64_t junkLimit = 1u << 20;

    // "Error creating FLAC decoder", "Error calling FLAC__stream_deocder_set_netadata_respond_all()"
    flacWorker();
    ~flacWorker();
    flacWorker(const flacWorker&) = delete;
    flacWorker& operator=(const flacWorker&) = delete;

    // thread body: the pull loop from the start of the file to its end, an error or a stop
    int operator()();

    // The file is ours from here on, whatever happens; closed when the worker is destroyed.
    // Clears the finished flag, so the thread started next runs.
    void takeFile(const uniString::utf8& path, std::FILE* file);
    void setSink(pcmSink sink) { m_sink = sink; }
    // the comments and pictures are not mapped: the user holds the file's tags already
    void leaveTags() { m_leaveTags = true; }

    bool finished();
    void setFinished();
    bool hasError();
    std::string errorText();
    streamInfo info();
    // hands the collected tags over (moved: a copy would gain an encoder frame)
    metadata takeTags();
    wakeSignal& wake() { return m_wake; }

    // delivers a pending block to the sink; false when none is pending
    bool deliverPending();
    bool blockPending();

private:
    struct fileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    struct decoderDeleter {
        void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
    };

    static FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                      void* self);
    static FLAC__StreamDecoderSeekStatus seekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self);
    static FLAC__StreamDecoderTellStatus tellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self);
    static FLAC__StreamDecoderLengthStatus lengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                          void* self);
    static FLAC__bool eofCallback(const FLAC__StreamDecoder*, void* self);
    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[], void* self);
    static void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self);
    static void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self);

    FLAC__StreamDecoderWriteStatus writeFrame(const FLAC__Frame* frame, const FLAC__int32* const buffer[]);
    void takeMetadata(const FLAC__StreamMetadata& block);
    void takeStreamInfo(const FLAC__StreamMetadata_StreamInfo& streamInfoBlock);
    // waits until no block is pending; false when the worker must stop instead
    bool waitForRoom();
    void checkFrame(const FLAC__Frame& frame, const FLAC__int32* const buffer[]);
    // the first error is kept: later ones are mostly its consequences
    void storeError(const std::string& text);

    std::unique_ptr<std::FILE, fileCloser> m_file;
    std::unique_ptr<FLAC__StreamDecoder, decoderDeleter> m_decoder;
    bool m_initialised = false;
    uniString::utf8 m_path;

    Wexo_namespace::mutex m_errorLock;
    bool m_error = false;
    std::string m_errorText;

    Wexo_namespace::mutex m_blockLock;
    std::unique_ptr<int16_t[]> m_block;
    uint32_t m_capacity = 0;
    uint32_t m_pending = 0;
    uint32_t m_blockRate = 0;
    uint32_t m_blockChannels = 0;

    Wexo_namespace::mutex m_finishedLock;
    bool m_finished = true;

    Wexo_namespace::mutex m_infoLock;
    streamInfo m_info;
    metadata m_tags;

    // only the worker thread touches these
    commentMapState m_commentState;
    uint64_t m_samplesWritten = 0;
    uint64_t m_readSinceFrame = 0;  // counted once the metadata is complete
    bool m_readingFrames = false;
    bool m_pastLastSample = false; // lost sync after every sample STREAMINFO announced: junk, not audio
    pcmSink m_sink = nullptr;
    bool m_leaveTags = false; // set before the thread starts
    wakeSignal m_wake;
};
