/*
 * Adds a gain frame to an MP3 file by one of three routes. addReplayGain reads the ID3v1 fields,
 * looks for a leading ID3v2 tag and, if there is one, walks its frames to find where they end.
 * Without a tag, writeNewHeader puts a new one before the whole file; with enough padding the
 * frame is written in place; otherwise expandToAccommodate rebuilds the file with a longer tag.
 * Both rebuilding routes write through replacement, while the in-place route changes the open file
 * directly. An earlier gain frame is not looked for, so the new one is simply added after it.
 */
#include "metadata/id3v2/writer/mp3ReplayGainWriter.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/files/copyStream.h"
#include "base/files/regularFile.h"
#include "base/files/temporaryFile.h"
#include "metadata/core/metadata.h"
#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/id3v2/tagHeader.h"
#include "metadata/id3v2/tagReader.h"
#include "metadata/id3v2/writer/id3FrameBuilder.h"

namespace {

[[noreturn]] void fail(const std::string& function, const std::string& text)
{
    throw std::runtime_error(function + text);
}

// A temporary beside the file that replaces it on commit and is removed otherwise.
class replacement {
public:
    replacement(const std::string& function, const std::string& path, const std::string& suffix)
        : m_function(function), m_path(path), m_file(path + suffix, path)
    {
        if (!m_file.open())
            fail(m_function, " could not open tmp file " + m_file.name());
    }

    void write(const unsigned char* bytes, std::size_t count)
    {
        if (!m_file.write(bytes, count))
            fail(m_function, " I/O error writing file " + m_file.name());
    }
    // the rest of the source from its current position
    void copyRest(std::FILE* source)
    {
        const copyResult copied = copyStream(source, [this](const void* data, std::size_t size) {
            return m_file.write(data, size);
        });
        if (copied == copyResult::writeFailed)
            fail(m_function, " I/O error writing file " + m_file.name());
        if (copied == copyResult::readFailed)
            fail(m_function, " I/O error reading file " + m_path);
    }
    // finish must succeed before the target is replaced, so that a temporary that could not be
    // written out does not take its place.
    void commit()
    {
        if (!m_file.finish())
            fail(m_function, " I/O error writing file " + m_file.name());
        if (!m_file.replaceTarget())
            fail(m_function, " could not replace " + m_path);
    }

private:
    std::string m_function;
    std::string m_path;
    temporaryFile m_file;
};

void writeNewHeader(const std::string& path, std::FILE* file, const std::string& gainText, const metadata& v1)
{
    const std::string function = "addReplayGain_writeNewHeader";
    const id3Bytes tag = makeNewTag(3, gainText, v1);
    replacement tmp(function, path, "_vdl_xxx");
    tmp.write(tag.data(), tag.size());
    // Reading the tags has moved the position, and copyRest starts wherever the file stands.
    if (std::fseek(file, 0, SEEK_SET) != 0)
        fail(function, " seek failure");
    tmp.copyRest(file);
    tmp.commit();
}

// mark is the offset just past the last frame; the new frame goes in there and the old padding
// stays behind it. With a tag size of 100 and mark 90, a 50-byte frame gives size 150 and a file
// start of 90 + 50 + 20 bytes, which is the ten-byte header plus 150.
void expandToAccommodate(const std::string& path, std::FILE* file, const id3Bytes& frame, off_t mark,
                         std::uint32_t oldTagSize)
{
    const std::string function = "addReplayGain_expandToAccomodate";
    const std::uint64_t newSize = std::uint64_t(oldTagSize) + frame.size();
    // A syncsafe size has four bytes of seven bits, so 2^28 no longer fits.
    if (newSize >= (1u << 28))
        fail(function, " tag would be too large for " + path);
    if (std::uint64_t(mark) > maxFrameBytes)
        fail(function, " tag too large in " + path);
    id3Bytes head(static_cast<std::size_t>(mark));
    // The read ends exactly at mark, where copyRest must continue, so nothing may move the file in
    // between.
    if (::fseeko(file, 0, SEEK_SET) != 0 || std::fread(head.data(), 1, head.size(), file) != head.size())
        fail(function, " error reading ID3V2 tag from " + path);
    writeSyncsafe32(newSize, head.data() + 6);
    replacement tmp(function, path, "_vdl_eta");
    tmp.write(head.data(), head.size());
    tmp.write(frame.data(), frame.size());
    tmp.copyRest(file);
    tmp.commit();
}

} // namespace

void addReplayGain(const uniString::utf8& path, const std::string& gainText)
{
    const std::string function = "addReplayGain";
    const std::string name = path.toStdString();
    uniqueFile file(std::fopen(name.c_str(), "r+b"));
    if (!file)
        fail(function, " Could not open file " + name);

    metadata v1;
    std::uint32_t v1Size = 0;
    std::uint32_t v1Offset = 0;
    std::rewind(file.get());
    // Cleared so that a failed read gives makeNewTag no fields to copy.
    if (!readID3V1(path, file.get(), v1Size, v1Offset, v1))
        v1.clear();

    unsigned char magic[3] = {};
    std::rewind(file.get());
    const bool startsWithTag = std::fread(magic, 1, 3, file.get()) == 3 && magic[0] == 'I' && magic[1] == 'D' &&
                               magic[2] == '3';
    if (!startsWithTag) {
        writeNewHeader(name, file.get(), gainText, v1);
        return;
    }
    // a tag the reader refuses must not get a second one in front: its bytes would be taken for audio
    tagHeader header;
    std::rewind(file.get());
    readTagHeader(header, file.get());
    if (!header.isValid())
        fail(function, " unsupported ID3v2 header in file " + name);
    if (header.unsynchronised())
        fail(function, " Unsync not yet supported. File " + name);
    if (header.majorVersion() != 3 && header.majorVersion() != 4)
        fail(function, " version " + std::to_string(header.majorVersion()) + " not supported");

    // the whole tag must be in the file: its header and frames are copied from it as they are
    const off_t afterHeader = ::ftello(file.get());
    if (afterHeader < 0 || ::fseeko(file.get(), 0, SEEK_END) != 0)
        fail(function, " could not get offset mark");
    const off_t fileLength = ::ftello(file.get());
    if (fileLength < 0 || std::uint64_t(fileLength) < 10 + std::uint64_t(header.tagSize()))
        fail(function, " Corrupt ID3V2 tag, tag runs past the end of file " + name);
    // Measuring the length moved the file to its end; the frame walk must start where
    // readTagHeader stopped.
    if (::fseeko(file.get(), afterHeader, SEEK_SET) != 0)
        fail(function, " could not set seek mark");

    const id3Bytes frame = makeUserTextFrame("replaygain_track_gain", gainText, header.majorVersion());
    // From here on mark is the end of the last whole frame; reading a padding header moves the
    // file but not mark.
    off_t mark = ::ftello(file.get());
    if (mark < 0)
        fail(function, " could not get offset mark");
    std::uint64_t remaining = header.frameAreaSize();
    while (remaining != 0) {
        frameHeader frameHead(header.majorVersion());
        readFrameHeader(frameHead, file.get());
        if (frameHead.isPadding())
            break;
        // Compared before the subtraction below, since remaining is unsigned and would wrap.
        if (std::uint64_t(frameHead.size) + 10 > remaining)
            fail(function, " Corrupt ID3V2 tag, frame size exceeds total length of tag");
        // the frame's contents do not matter here: step over its body
        if (::fseeko(file.get(), static_cast<off_t>(frameHead.dataSize()), SEEK_CUR) != 0)
            fail(function, " could not set seek mark");
        remaining -= std::uint64_t(frameHead.size) + 10;
        mark = ::ftello(file.get());
        if (mark < 0)
            fail(function, " could not get offset mark");
    }
    // the padding must really be in the file, not only announced by the header
    if (remaining >= frame.size() && fileLength >= 0 && std::uint64_t(mark) + frame.size() <= std::uint64_t(fileLength)) {
        // An exact fit is enough: a frame area of 100 with 60 bytes of frames leaves 40, so a
        // 40-byte frame goes in and a 41-byte one does not. The tag header keeps its size, because
        // the padding was already counted. The seek is also what C requires between reading and
        // writing one stream.
        if (::fseeko(file.get(), mark, SEEK_SET) != 0)
            fail(function, " could not set seek mark");
        if (std::fwrite(frame.data(), 1, frame.size(), file.get()) != frame.size() || std::fflush(file.get()) != 0)
            fail(function, " I/O error writing to file " + name);
        // Closing can still report a failed write, so it is checked; release keeps the stream from
        // being closed a second time.
        if (std::fclose(file.release()) != 0)
            fail(function, " I/O error writing to file " + name);
        return;
    }
    expandToAccommodate(name, file.get(), frame, mark, header.tagSize());
}
