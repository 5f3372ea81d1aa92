// The Ogg Vorbis tag reader: an input is the body of a Vorbis comment header (after its type and
// "vorbis"), read by libvorbis after a fixed identification header as vorbisfile reads a file's
// headers, then mapped as the Ogg decoder maps it; whatever was mapped must render. The packets are
// built here, so the fuzzer need not forge Ogg page checksums.

#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/quietLogger.h"
#include "metadata/vorbis/oggComments.h"
#include "metadata/xml/metadataXml.h"

namespace {

// version 0, stereo, 44.1 kHz, 128 kbit/s nominal, block sizes 256 and 2048, framing bit
const std::uint8_t kIdentification[] = {0x01, 'v',  'o',  'r',  'b',  'i',  's',  0x00, 0x00, 0x00,
                                        0x00, 0x02, 0x44, 0xac, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0xf4, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xb8, 0x01};

ogg_packet packetOf(std::vector<std::uint8_t>& bytes, bool first, ogg_int64_t number)
{
    ogg_packet packet{};
    packet.packet = bytes.data();
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = first ? 1 : 0;
    packet.packetno = number;
    return packet;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installQuietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> identification(kIdentification, kIdentification + sizeof kIdentification);
    std::vector<std::uint8_t> comments = {0x03, 'v', 'o', 'r', 'b', 'i', 's'};
    comments.insert(comments.end(), data, data + size);

    vorbis_info info;
    vorbis_comment vc;
    vorbis_info_init(&info);
    vorbis_comment_init(&vc);
    ogg_packet first = packetOf(identification, true, 0);
    ogg_packet second = packetOf(comments, false, 1);
    if (vorbis_synthesis_headerin(&info, &vc, &first) != 0)
        __builtin_trap(); // the fixed header must stay acceptable
    if (vorbis_synthesis_headerin(&info, &vc, &second) == 0) {
        commentMapState state;
        metadata md;
        if (OGG_mapComments(state, &vc, md)) {
            finishCommentMapping(state, md);
            metadataTo3901(md);
            metadataTo3902(md, uniString::utf8());
        }
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&info);
    return 0;
}
