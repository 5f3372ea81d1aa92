/*
 * Adds a track gain to an Ogg Vorbis file by writing a tagged copy under a temporary name and
 * replacing the file only after every step has succeeded. Any failed step throws
 * std::runtime_error through fail.
 */
#include "metadata/vorbis/oggReplayGainWriter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "base/files/regularFile.h"
#include "base/files/temporaryFile.h"
#include "metadata/vorbis/vorbisCommentEditor.h"

namespace {

[[noreturn]] void fail(const std::string& text)
{
    throw std::runtime_error("OGG_addReplayGain" + text);
}

} // namespace

void OGG_addReplayGain(const uniString::utf8& path, const std::string& gainText)
{
    const std::string name = path.toStdString();
    temporaryFile output(name + "_vdl_tmp_" + std::to_string(std::rand()), name);
    const std::string& tmpName = output.name();
    uniqueFile input(std::fopen(name.c_str(), "rb"));
    if (!input)
        fail(" Could not open file " + name);
    if (!output.open())
        fail(" Could not open file " + tmpName);

    vorbisCommentEditor editor;
    if (!editor.open(input.get()))
        fail(" vcedit_open() " + editor.errorText());
    vorbis_comment* comments = editor.commentBlock();
    if (comments == nullptr)
        fail(" No Vorbis comments found");
    // Appends the tag; a gain comment already in the block is not removed by this call.
    vorbis_comment_add_tag(comments, "REPLAYGAIN_TRACK_GAIN", gainText.c_str());
    if (!editor.write(output.stream()))
        fail(" vcedit_write() " + editor.errorText());
    // A successful write is not enough: damaged input also stops here, before the replacement.
    if (editor.damaged())
        fail(" input is damaged; file not changed");

    if (!output.finish())
        fail(" I/O error writing file " + tmpName);
    // Closes the source before its name is given to the new file.
    input.reset();
    if (!output.replaceTarget())
        fail(" could not replace " + name);
}
