/*
 * Parses the first Vorbis stream's three headers from the input's pages, lets the caller edit the
 * comments, then writes the headers and audio packets into new pages. Pages of other streams wait
 * in m_links: a link starts with each Vorbis page read, and one goes out before each Vorbis page
 * written, which keeps the interleaving close to the input's. A successful open must come before
 * write, and write uses up the saved header packets, so another write needs another open. Both
 * take pages from m_sync, so write goes on where open stopped.
 */
#include "metadata/vorbis/vorbisCommentEditor.h"

#include <cstring>

namespace {

constexpr std::size_t kReadBlock = 4096;
constexpr int kFirstPageReads = 11;

// Writes the low 32 bits, lowest byte first: 300 becomes 2C 01 00 00. Higher bits are dropped.
void appendLE32(std::vector<unsigned char>& out, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
}

// A page only points into m_sync's buffer, which later reads may move or overwrite, so a page kept
// for later has to be copied.
std::vector<unsigned char> pageBytes(const ogg_page& page)
{
    std::vector<unsigned char> out(page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
    return out;
}

} // namespace

vorbisCommentEditor::vorbisCommentEditor()
{
    ogg_sync_init(&m_sync);
}

vorbisCommentEditor::~vorbisCommentEditor()
{
    reset();
    ogg_sync_clear(&m_sync);
}

// The flags tell which structs were set up, since clearing one that never was would free stray
// pointers. m_error and m_damaged stay, so both can still be asked for after a failure.
void vorbisCommentEditor::reset()
{
    if (m_streamMade)
        ogg_stream_clear(&m_stream);
    m_streamMade = false;
    if (m_vorbisMade) {
        vorbis_comment_clear(&m_comments);
        vorbis_info_clear(&m_info);
    }
    m_vorbisMade = false;
    m_opened = false;
    m_serials.clear();
    m_firstPacket.clear();
    m_thirdPacket.clear();
    m_extraBytes.clear();
    m_links.clear();
    m_heldBytes = 0;
}

bool vorbisCommentEditor::fail(const char* text)
{
    m_error = text;
    reset();
    return false;
}

// Returns 0 at the end of the input, on a read error and when libogg gives no buffer.
// ogg_sync_wrote must follow the read, or ogg_sync_pageout would not see the new bytes.
std::size_t vorbisCommentEditor::readInput()
{
    char* buffer = ogg_sync_buffer(&m_sync, kReadBlock);
    if (buffer == nullptr)
        return 0;
    const std::size_t got = std::fread(buffer, 1, kReadBlock, m_input);
    ogg_sync_wrote(&m_sync, static_cast<long>(got));
    m_lastReadFull = got == kReadBlock;
    // a read error ends the input like its end, but what follows it is missing
    if (got < kReadBlock && std::ferror(m_input))
        m_damaged = true;
    return got;
}

// Tries the page on a throwaway stream state, so a packet of another codec leaves m_stream and
// m_info untouched. ogg_stream_pagein copies the data, so the same page can still go to
// chooseStream or holdPage.
bool vorbisCommentEditor::isVorbisStart(ogg_page& page)
{
    ogg_stream_state probe;
    ogg_stream_init(&probe, ogg_page_serialno(&page));
    bool vorbis = false;
    ogg_packet packet;
    if (ogg_stream_pagein(&probe, &page) == 0 && ogg_stream_packetout(&probe, &packet) == 1) {
        vorbis_info info;
        vorbis_comment comments;
        vorbis_info_init(&info);
        vorbis_comment_init(&comments);
        vorbis = vorbis_synthesis_headerin(&info, &comments, &packet) == 0;
        vorbis_comment_clear(&comments);
        vorbis_info_clear(&info);
    }
    ogg_stream_clear(&probe);
    return vorbis;
}

bool vorbisCommentEditor::chooseStream(ogg_page& page)
{
    // This link takes the foreign pages that follow the chosen one. Starting pages F, V, G, with V
    // the Vorbis one, give the links F and G, and write puts out F, V, G and then the comment
    // header.
    startLink();
    m_serial = ogg_page_serialno(&page);
    m_serials.push_back(m_serial);
    ogg_stream_init(&m_stream, m_serial);
    m_streamMade = true;
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comments);
    m_vorbisMade = true;
    if (ogg_stream_pagein(&m_stream, &page) < 0)
        return fail("Error reading first page of Ogg bitstream.");
    ogg_packet packet;
    if (ogg_stream_packetout(&m_stream, &packet) != 1)
        return fail("Error reading initial header packet.");
    if (vorbis_synthesis_headerin(&m_info, &m_comments, &packet) < 0)
        return fail("Ogg bitstream does not contain Vorbis data.");
    m_firstPacket.assign(packet.packet, packet.packet + packet.bytes);
    return true;
}

bool vorbisCommentEditor::serialKnown(int serial) const
{
    for (int known : m_serials)
        if (known == serial)
            return true;
    return false;
}

// The cap is tested before anything is copied; a page that brings the total exactly to
// maxHeldBytes is still taken. m_heldBytes is the sum over all links, and putFirstLink takes off
// what it removes.
bool vorbisCommentEditor::holdPage(const ogg_page& page)
{
    const std::size_t size = static_cast<std::size_t>(page.header_len) + static_cast<std::size_t>(page.body_len);
    if (m_heldBytes + size > maxHeldBytes)
        return fail("Couldn't get enough memory for input buffering.");
    if (m_links.empty())
        startLink();
    bytes& link = m_links.back();
    link.insert(link.end(), page.header, page.header + page.header_len);
    link.insert(link.end(), page.body, page.body + page.body_len);
    m_heldBytes += size;
    return true;
}

bool vorbisCommentEditor::streamPage(ogg_page& page)
{
    startLink();
    if (ogg_stream_pagein(&m_stream, &page) < 0)
        m_damaged = true;
    // one packet spread over endless pages must not take all memory
    if (static_cast<std::size_t>(m_stream.body_fill) > maxHeldBytes)
        return fail("Couldn't get enough memory for input buffering.");
    return true;
}

bool vorbisCommentEditor::open(std::FILE* input)
{
    reset();
    ogg_sync_reset(&m_sync);
    m_input = input;
    m_error.clear();
    m_damaged = false;
    m_endOfInput = false;

    ogg_page page;
    int got = 0;
    for (int read = 0; read < kFirstPageReads && got != 1; ++read) {
        readInput();
        while ((got = ogg_sync_pageout(&m_sync, &page)) < 0)
            m_damaged = true; // bytes before the first page
    }
    // A full last block means there was data but no page in it; a short one means the input ended
    // first.
    if (got != 1)
        return fail(m_lastReadFull ? "Input is not an Ogg bitstream." : "Input truncated or empty.");
    if (!ogg_page_bos(&page))
        return fail("Input does not begin with the start of a stream.");

    startLink();
    bool chosen = false;
    // Ogg puts the first pages of all multiplexed streams before any other page. The first Vorbis
    // one is chosen; the rest, a second Vorbis stream included, are held. The loop leaves in page
    // the first page that starts no stream, which is handled below.
    while (ogg_page_bos(&page)) {
        if (chosen || !isVorbisStart(page)) {
            m_serials.push_back(ogg_page_serialno(&page));
            if (!holdPage(page))
                return false;
        } else {
            if (!chooseStream(page))
                return false;
            chosen = true;
        }
        for (;;) {
            const int next = ogg_sync_pageout(&m_sync, &page);
            if (next == 1)
                break;
            if (next < 0) {
                m_damaged = true;
                continue;
            }
            if (readInput() == 0)
                return fail(chosen ? "EOF before end of Vorbis headers." : "EOF before recognised stream.");
        }
    }
    if (!chosen)
        return fail("Ogg bitstream does not contain a supported data-type.");

    if (ogg_page_serialno(&page) != m_serial) {
        if (!holdPage(page))
            return false;
    } else if (!streamPage(page)) {
        return false;
    }
    return readHeaders();
}

bool vorbisCommentEditor::readHeaders()
{
    // chooseStream has already parsed the first header. Packets in m_stream are drained before
    // another page is taken, and pages in m_sync before more is read.
    int headers = 1;
    while (headers < 3) {
        ogg_packet packet;
        const int out = ogg_stream_packetout(&m_stream, &packet);
        if (out < 0)
            return fail("Corrupt secondary header.");
        if (out == 1) {
            if (vorbis_synthesis_headerin(&m_info, &m_comments, &packet) < 0)
                return fail("Corrupt secondary header.");
            // The setup packet is kept as raw bytes to be written back unchanged; the second
            // header is not, because buildCommentPacket makes it anew.
            if (++headers == 3)
                m_thirdPacket.assign(packet.packet, packet.packet + packet.bytes);
            continue;
        }
        ogg_page page;
        const int next = ogg_sync_pageout(&m_sync, &page);
        if (next < 0) {
            m_damaged = true;
        } else if (next == 1) {
            if (ogg_page_serialno(&page) != m_serial) {
                // a stream that begins among the headers is multiplexed with this one
                if (ogg_page_bos(&page) && !serialKnown(ogg_page_serialno(&page)))
                    m_serials.push_back(ogg_page_serialno(&page));
                if (!holdPage(page))
                    return false;
            } else if (!streamPage(page)) {
                return false;
            }
        } else if (readInput() == 0) {
            return fail("EOF before end of Vorbis headers.");
        }
    }
    m_vendor = m_comments.vendor != nullptr ? m_comments.vendor : "";
    m_opened = true;
    return true;
}

// False means the end of the stream or a failure, and only m_failed tells them apart. Packets are
// tried before m_endOfInput is looked at, so those on the last page still come out after its end
// flag was seen.
bool vorbisCommentEditor::nextStreamPacket(ogg_packet& packet)
{
    for (;;) {
        const int out = ogg_stream_packetout(&m_stream, &packet);
        if (out == 1)
            return true;
        if (out < 0) {
            m_damaged = true; // a packet of the stream is missing
            continue;
        }
        if (m_endOfInput)
            return false;
        ogg_page page;
        const int next = ogg_sync_pageout(&m_sync, &page);
        if (next < 0) {
            m_damaged = true;
            continue;
        }
        if (next == 0) {
            if (readInput() == 0)
                return false;
            continue;
        }
        const int serial = ogg_page_serialno(&page);
        if (serial != m_serial) {
            if (!serialKnown(serial)) {
                // the stream that follows; it and all after it are copied unchanged
                m_endOfInput = true;
                // This page has already left m_sync, so copyRest would miss it; write puts it out
                // just before copyRest.
                m_extraPage = true;
                m_extraBytes = pageBytes(page);
                return false;
            }
            if (!holdPage(page)) {
                m_failed = true;
                return false;
            }
            continue;
        }
        if (!streamPage(page)) {
            m_failed = true;
            return false;
        }
        if (ogg_page_eos(&page))
            m_endOfInput = true;
    }
}

// Neighbouring Vorbis blocks overlap, so a packet yields a quarter of the sum of both block sizes:
// 256 then 2048 gives 576 samples. The first packet yields 0, as nothing precedes it. A packet
// without a valid block size counts 0 and leaves m_previousBlock alone.
std::int64_t vorbisCommentEditor::packetBlockSamples(ogg_packet& packet)
{
    const long size = vorbis_packet_blocksize(&m_info, &packet);
    if (size < 0) {
        m_damaged = true;
        return 0;
    }
    const std::int64_t samples = m_previousBlock == 0 ? 0 : (m_previousBlock + size) / 4;
    m_previousBlock = size;
    return samples;
}

// Each text is preceded by its length. A 3-byte vendor without comments makes 7 + 4 + 3 + 4 + 1 =
// 19 bytes: type and signature, vendor length, vendor, comment count, framing. A null comment is
// written with length 0, so the count still matches.
vorbisCommentEditor::bytes vorbisCommentEditor::buildCommentPacket() const
{
    bytes out{3, 'v', 'o', 'r', 'b', 'i', 's'};
    appendLE32(out, m_vendor.size());
    out.insert(out.end(), m_vendor.begin(), m_vendor.end());
    appendLE32(out, static_cast<std::uint64_t>(m_comments.comments));
    for (int i = 0; i < m_comments.comments; ++i) {
        const char* text = m_comments.user_comments[i];
        const std::size_t length = text != nullptr ? static_cast<std::size_t>(m_comments.comment_lengths[i]) : 0;
        appendLE32(out, length);
        if (length > 0)
            out.insert(out.end(), text, text + length);
    }
    out.push_back(1); // the framing bit
    return out;
}

bool vorbisCommentEditor::put(const unsigned char* data, std::size_t size)
{
    return size == 0 || std::fwrite(data, 1, size, m_output) == size;
}

bool vorbisCommentEditor::putPage(const ogg_page& page)
{
    return put(page.header, static_cast<std::size_t>(page.header_len)) &&
           put(page.body, static_cast<std::size_t>(page.body_len));
}

// An empty queue counts as success, since new pages may outnumber the links.
bool vorbisCommentEditor::putFirstLink()
{
    if (m_links.empty())
        return true;
    const bytes link = std::move(m_links.front());
    m_links.pop_front();
    m_heldBytes -= link.size();
    return put(link.data(), link.size());
}

bool vorbisCommentEditor::putAllLinks()
{
    while (!m_links.empty())
        if (!putFirstLink())
            return false;
    return true;
}

// Copies whole pages as they are and goes on past gaps, which set m_damaged and m_error even when
// the result is true. m_endOfInput ends up true only when reading reached the end, which write
// checks.
bool vorbisCommentEditor::copyRest()
{
    m_endOfInput = false;
    for (;;) {
        ogg_page page;
        const int next = ogg_sync_pageout(&m_sync, &page);
        if (next == 1) {
            if (!putPage(page))
                return false;
            continue;
        }
        if (next < 0) {
            m_damaged = true;
            m_error = "Corrupt or missing data, continuing...";
            continue;
        }
        if (readInput() == 0)
            break;
    }
    // a torn last page: bytes that no page took
    if (m_sync.fill > m_sync.returned)
        m_damaged = true;
    m_endOfInput = true;
    return true;
}

bool vorbisCommentEditor::write(std::FILE* output)
{
    if (!m_opened)
        return fail("Error writing stream to output. Output stream may be corrupted or truncated.");
    m_output = output;
    m_endOfInput = false;
    m_extraPage = false;
    m_failed = false;
    m_previousBlock = 0;

    bytes comment = buildCommentPacket();
    ogg_stream_state out;
    ogg_stream_init(&out, m_serial);
    // ogg_stream_packetin copies the data, so one struct serves for all three packets. Its zeroed
    // granulepos gives the header pages position 0.
    ogg_packet header{};
    header.packet = m_firstPacket.data();
    header.bytes = static_cast<long>(m_firstPacket.size());
    header.b_o_s = 1;
    ogg_stream_packetin(&out, &header);
    header.packet = comment.data();
    header.bytes = static_cast<long>(comment.size());
    header.b_o_s = 0;
    header.packetno = 1;
    ogg_stream_packetin(&out, &header);
    header.packet = m_thirdPacket.data();
    header.bytes = static_cast<long>(m_thirdPacket.size());
    header.packetno = 2;
    ogg_stream_packetin(&out, &header);

    bool ok = true;
    ogg_page page;
    // Flushing ends the last header page here, because Vorbis audio has to begin on a fresh page.
    while (ok && ogg_stream_flush(&out, &page) != 0)
        ok = putFirstLink() && putPage(page);
    ok = ok && putAllLinks();
    startLink();

    std::int64_t granule = 0;
    bool needFlush = false;
    bool needOut = false;
    ogg_packet packet;
    while (ok && nextStreamPacket(packet)) {
        granule += packetBlockSamples(packet);
        // The page asked for by the previous packet is made only once another packet has arrived.
        // So the last packet is still inside out when e_o_s is set, and the final flush has data
        // to carry the end mark.
        if (needFlush) {
            if (ogg_stream_flush(&out, &page) != 0)
                ok = putFirstLink() && putPage(page);
        } else if (needOut) {
            if (ogg_stream_pageout(&out, &page) != 0)
                ok = putFirstLink() && putPage(page);
        }
        needFlush = needOut = false;
        // libogg gives a position only to the last packet that ends on an input page. The others
        // get the counted one, since a new page may end with any of them.
        if (packet.granulepos == -1) {
            packet.granulepos = granule;
            ogg_stream_packetin(&out, &packet);
        } else if (packet.granulepos < granule) {
            // a shortened last block keeps its own position and ends its page
            granule = packet.granulepos;
            ogg_stream_packetin(&out, &packet);
            needFlush = true;
        } else {
            ogg_stream_packetin(&out, &packet);
            needOut = true;
        }
    }
    ok = ok && !m_failed;
    out.e_o_s = 1;
    while (ok && ogg_stream_flush(&out, &page) != 0)
        ok = putFirstLink() && putPage(page);
    ok = ok && putAllLinks();
    if (ok && m_extraPage)
        ok = put(m_extraBytes.data(), m_extraBytes.size());
    ogg_stream_clear(&out);
    if (ok)
        ok = copyRest();
    m_firstPacket.clear();
    m_thirdPacket.clear();
    if (!ok || !m_endOfInput) {
        // The failure inside nextStreamPacket has already set a more exact text and reset the
        // editor.
        if (m_failed && !m_error.empty())
            return false;
        return fail("Error writing stream to output. Output stream may be corrupted or truncated.");
    }
    return true;
}
