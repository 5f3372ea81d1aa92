/*
 * Connects the replay-gain calculator to the playlist manager and to the station's decoders. The
 * feed looks up the next path at each call, and the maker wraps a decoder in an adapter. PCM
 * travels from the decoder through forwardPcm to the handler that the adapter has installed for
 * the duration of the call.
 */
#include "app/replayGainWiring.h"

#include "audio/decoders/decoderRegistry.h"
#include "programming/playlists/playlistMgr.h"

namespace {

// The decoders hand PCM to a plain function; the handler of the piece being decoded on this thread
// is where it goes.
thread_local const replayGainDecoder::pcmHandler* tCurrentHandler = nullptr;

// The function receives no context argument, so the target comes from the thread-local pointer;
// PCM arriving outside a handlerScope is dropped.
int32_t forwardPcm(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes)
{
    if (tCurrentHandler != nullptr && *tCurrentHandler)
        (*tCurrentHandler)(sampleRate, channels, data, bytes);
    return 0;
}

class handlerScope {
public:
    explicit handlerScope(const replayGainDecoder::pcmHandler* handler) : m_previous(tCurrentHandler)
    {
        tCurrentHandler = handler;
    }
    // Restoring the previous handler, rather than null, lets scopes nest, and it happens on an
    // exception too.
    ~handlerScope() { tCurrentHandler = m_previous; }
    handlerScope(const handlerScope&) = delete;
    handlerScope& operator=(const handlerScope&) = delete;

private:
    const replayGainDecoder::pcmHandler* m_previous;
};

class audioDecoder : public replayGainDecoder {
public:
    explicit audioDecoder(std::unique_ptr<abstractDecoder> decoder) : m_decoder(std::move(decoder)) {}

    void readTags(const std::string& path, std::FILE* file, metadata& md) override
    {
        uint64_t length = 0;
        double seconds = 0.0;
        // Called for the tags it puts in md; the length and seconds are discarded.
        m_decoder->calculateFileLength(path, file, md, &length, &seconds);
    }
    void start(const std::string& path, std::FILE* file, metadata& md, const pcmHandler& handler) override
    {
        // Kept as a member because decodeNext needs it after start has returned and the caller's
        // handler may be gone.
        m_handler = handler;
        // Installed before the call below, which is given forwardPcm and may already deliver PCM.
        handlerScope scope(&m_handler);
        m_decoder->fileLengthSeconds(file, path, md, &forwardPcm);
    }
    bool decodeNext() override
    {
        handlerScope scope(&m_handler);
        return m_decoder->diskDecode();
    }
    bool ownsFile() const override { return m_decoder->ownsFile(); }

private:
    std::unique_ptr<abstractDecoder> m_decoder;
    pcmHandler m_handler;
};

} // namespace

replayGainFeed replayGainFeedOfRun()
{
    replayGainFeed feed;
    feed.nextPath = [] {
        // An empty path is the answer when there is no playlist manager.
        return gPlaylistMgr != nullptr ? gPlaylistMgr->nextReplayGainFile().fileEntryPath().toStdString()
                                       : std::string();
    };
    feed.giveHeadStart = [] { playlistMgr::signalReplayGainEvent(); };
    return feed;
}

replayGainDecoderMaker replayGainDecoderMakerOfRun()
{
    return [](const std::string& type) -> std::unique_ptr<replayGainDecoder> {
        std::unique_ptr<abstractDecoder> decoder = decoderRegistry().make(type);
        // A type without a decoder gives null, which the caller must check for.
        if (!decoder)
            return nullptr;
        return std::make_unique<audioDecoder>(std::move(decoder));
    };
}
