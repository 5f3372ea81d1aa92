#include "metadata/vorbis/oggReplayGainWriter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "base/files/exclusiveFile.h"
#include "metadata/vorbis/vorbisCommentEditor.h"

namespace {

struct fileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using filePtr = std::unique_ptr<std::FILE, fileCloser>;

class temporaryName {
public:
    explicit temporaryName(std::string name) : m_name(std::move(name)) {}
    ~temporaryName()
    {
        if (!m_name.empty())
            ::unlink(m_name.c_str());
    }
    temporaryName(const temporaryName&) = delete;
    temporaryName& operator=(const temporaryName&) = delete;
    const std::string& name() const { return m_name; }
    void keep() { m_name.clear(); }

private:
    std::string m_name;
};

[[noreturn]] void fail(const std::string& text)
{
    throw std::runtime_error("OGG_addReplayGain" + text);
}

} // namespace

void OGG_addReplayGain(const uniString::utf8& path, const std::string& gainText)
{
    const std::string name = path.toStdString();
    const std::string tmpName = name + "_vdl_tmp_" + std::to_string(std::rand());
    filePtr input(std::fopen(name.c_str(), "rb"));
    if (!input)
        fail(" Could not open file " + name);
    filePtr output(createExclusiveFile(tmpName));
    if (!output)
        fail(" Could not open file " + tmpName);
    temporaryName tmp(tmpName);

    vorbisCommentEditor editor;
    if (!editor.open(input.get()))
        fail(" vcedit_open() " + editor.errorText());
    vorbis_comment* comments = editor.commentBlock();
    if (comments == nullptr)
        fail(" No Vorbis comments found");
    vorbis_comment_add_tag(comments, "REPLAYGAIN_TRACK_GAIN", gainText.c_str());
    if (!editor.write(output.get()))
        fail(" vcedit_write() " + editor.errorText());
    if (editor.damaged())
        fail(" input is damaged; file not changed");

    std::FILE* written = output.release();
    const bool flushed = std::fflush(written) == 0 && ::fsync(fileno(written)) == 0;
    if (std::fclose(written) != 0 || !flushed)
        fail(" I/O error writing file " + tmpName);
    input.reset();
    if (::rename(tmpName.c_str(), name.c_str()) != 0)
        fail(" could not replace " + name);
    tmp.keep();
}
