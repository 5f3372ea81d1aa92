// The Ogg Vorbis comment editor over arbitrary input: open, add a comment, write. It must never crash,
// read out of bounds, or hold more than its stated memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "metadata/vorbis/vorbisCommentEditor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* input = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!input)
        return 0;
    std::FILE* output = std::fopen("/dev/null", "wb");
    if (output) {
        vorbisCommentEditor editor;
        if (editor.open(input)) {
            vorbis_comment_add_tag(editor.commentBlock(), "REPLAYGAIN_TRACK_GAIN", "-1.5 db");
            editor.write(output);
        }
        std::fclose(output);
    }
    std::fclose(input);
    return 0;
}
