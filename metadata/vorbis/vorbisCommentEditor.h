#pragma once
// Rewrites an Ogg Vorbis file with a changed comment header and everything else kept: the first
// Vorbis stream's identification and setup packets byte for byte, its audio packets repaginated
// with their granule positions, the pages of streams multiplexed with it in their order, and
// whatever follows it (a chained stream) copied page by page.
//
// Damage is never repaired silently: every gap in the page data and every missing Vorbis packet is
// recorded (damaged()), so a caller can refuse to replace the input with a copy that lacks bytes.
// The pages of other streams held between two Vorbis pages are capped at maxHeldBytes.
// Failures are reported by the result and errorText(), never by exceptions.

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

class vorbisCommentEditor {
public:
    static constexpr std::size_t maxHeldBytes = 64u << 20;

    vorbisCommentEditor();
    ~vorbisCommentEditor();
    vorbisCommentEditor(const vorbisCommentEditor&) = delete;
    vorbisCommentEditor& operator=(const vorbisCommentEditor&) = delete;

    // reads up to the end of the Vorbis headers; false with errorText() set
    bool open(std::FILE* input);
    // the comments to edit between open and write; null before a successful open
    vorbis_comment* commentBlock() { return m_opened ? &m_comments : nullptr; }
    // writes the whole new stream; false with errorText() set
    bool write(std::FILE* output);

    const std::string& errorText() const { return m_error; }
    bool damaged() const { return m_damaged; }

private:
    using bytes = std::vector<unsigned char>;

    bool fail(const char* text);
    void reset();
    std::size_t readInput();
    bool isVorbisStart(ogg_page& page);
    bool chooseStream(ogg_page& page);
    bool serialKnown(int serial) const;
    bool holdPage(const ogg_page& page);
    void startLink() { m_links.emplace_back(); }
    bool streamPage(ogg_page& page);
    bool readHeaders();
    bool nextStreamPacket(ogg_packet& packet);
    std::int64_t packetBlockSamples(ogg_packet& packet);
    bytes buildCommentPacket() const;

    bool put(const unsigned char* data, std::size_t size);
    bool putPage(const ogg_page& page);
    // one held link before a page of the new stream; false on a short write
    bool putFirstLink();
    bool putAllLinks();
    bool copyRest();

    std::FILE* m_input = nullptr;
    std::FILE* m_output = nullptr;
    ogg_sync_state m_sync;
    ogg_stream_state m_stream;
    bool m_streamMade = false;
    vorbis_info m_info;
    vorbis_comment m_comments;
    bool m_vorbisMade = false;
    bool m_opened = false;
    int m_serial = 0;
    std::vector<int> m_serials;
    bytes m_firstPacket;
    bytes m_thirdPacket;
    std::string m_vendor;
    long m_previousBlock = 0;
    bool m_extraPage = false;
    bytes m_extraBytes;
    bool m_endOfInput = false;
    bool m_damaged = false;
    bool m_failed = false;
    bool m_lastReadFull = false;
    std::deque<bytes> m_links;
    std::size_t m_heldBytes = 0;
    std::string m_error;
};
