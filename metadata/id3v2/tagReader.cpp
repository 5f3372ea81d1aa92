/*
 * Reads the tag of an MP3 file into metadata values, trying ID3v2 at the start of the file and
 * then ID3v1 in its last 128 bytes. For ID3v2, each frame header is read in turn, a budget decides
 * whether the frame is kept, and the body is split by a layout string before a factory makes the
 * value. Once the frames are through, related date frames are filled in from each other. The
 * extent-only query walks the same loop with a null metadata pointer, so both modes must move the
 * shared file position alike. Exceptions are turned into a false result before they reach the
 * caller.
 */
#include "metadata/id3v2/tagReader.h"

#include <sys/types.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "metadata/core/frameIds.h"
#include "metadata/core/id3v2FrameFactory.h"
#include "metadata/core/logExcerpt.h"
#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/id3v2/codec/frameFields.h"
#include "metadata/id3v2/tagHeader.h"
#include "metadata/metadataLog.h"

namespace {

// Pairs a frame id with the layout string that parseFrameFields follows when it splits the body.
struct frameDescriptor {
    const char* id;
    const char* descriptor;
};

// Exact ids are looked up here before the first-letter defaults apply, so a T or W frame with its
// own layout, such as TXXX or WXXX, must have a row.
const frameDescriptor kFrameTable[] = {
    {"PRIV", "u b"},     {"PCNT", "y"},       {"GEOB", "e u s s b"}, {"UFID", "u b"},
    {"POPM", "u c y"},   {"IPLS", "e s+"},    {"WXXX", "e s u"},     {"WFED", "e s+"},
    {"COMM", "e l s s"}, {"USLT", "e l s s"}, {"APIC", "e u c s b"}, {"MCDI", "b"},
    {"TXXX", "e s s"},
};

// TIT2 has no row and falls through to "e s", while TXXX matches its row and gets "e s s". An id
// that fits neither throws, which readFrame catches, so only that frame is lost.
const char* descriptorFor(const char* id)
{
    for (const auto& row : kFrameTable)
        if (std::strcmp(row.id, id) == 0)
            return row.descriptor;
    if (id[0] == 'T')
        return "e s";
    if (id[0] == 'W')
        return "u+";
    throw std::runtime_error("not supported");
}

bool allDigits(const uniString::utf8& text, std::size_t from, std::size_t count)
{
    // Checked first so that the loop cannot index past the end of a short text.
    if (text.size() < from + count)
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!isDigit(text[i]))
            return false;
    return true;
}

// Goes through the same factory as frames read from a file, so a derived value is built in the
// same way as a real one.
void addMade(metadata& md, const std::string& id, const uniString::utf8& text)
{
    md.addValue(id, id3v2FrameFactory::makeValue(id, {text}));
}

// TYER/TDAT/TIME of version 3 and TDRC of version 4 are made to stand for each other
void foldDates(metadata& md)
{
    // A TDRC that the tag already has wins; one is built only when it is absent.
    if (!metadataHas(md, "TDRC") && metadataHas(md, ID3V2::TYER())) {
        uniString::utf8 y = md.getText(ID3V2::TYER());
        if (y.size() == 4 && allDigits(y, 0, 4)) {
            const uniString::utf8 d = md.getText("TDAT");
            if (d.size() == 4 && allDigits(d, 0, 4)) {
                // TDAT holds day then month, so the halves are swapped: TYER "1999" with TDAT
                // "3112" gives "1999-12-31", and TIME "2359" extends that to
                // "1999-12-31T23:59:00". The time is looked at only after a usable date, because
                // the stamp has no form for a year followed directly by a time.
                y += uniString::utf8("-") + uniString::utf8(d.substr(2, 2)) + uniString::utf8("-") +
                     uniString::utf8(d.substr(0, 2));
                const uniString::utf8 t = md.getText("TIME");
                if (t.size() == 4 && allDigits(t, 0, 4))
                    y += uniString::utf8("T") + uniString::utf8(t.substr(0, 2)) + uniString::utf8(":") +
                         uniString::utf8(t.substr(2, 2)) + uniString::utf8(":00");
            }
            addMade(md, "TDRC", y);
        }
    }
    // A TDRC made just above implies that TYER exists, so the two steps never feed each other.
    if (!metadataHas(md, ID3V2::TYER()) && metadataHas(md, "TDRC")) {
        const uniString::utf8 r = md.getText("TDRC");
        // Longer stamps are welcome here, since only the year is taken: "2004-05-01" gives "2004".
        if (r.size() > 3 && allDigits(r, 0, 4))
            addMade(md, ID3V2::TYER(), uniString::utf8(r.substr(0, 4)));
    }
    if (!metadataHas(md, "TDOR") && metadataHas(md, "TORY")) {
        const uniString::utf8 o = md.getText("TORY");
        if (o.size() == 4 && allDigits(o, 0, 4))
            addMade(md, "TDOR", o);
    }
}

// What one tag may cost besides its bytes: log lines and values. A tag of tiny frames
// would otherwise make a line or a value out of every ten bytes.
class tagBudget {
public:
    tagBudget(const uniString::utf8& path, bool quiet) : m_path(path), m_quiet(quiet) {}

    void warn(const frameHeader& frame, const char* problem)
    {
        if (m_quiet)
            return;
        // Problems 0 to 19 are logged in full, number 20 logs the closing notice, and later ones
        // are only counted.
        if (m_warnings < kMaxLoggedFrameProblems)
            metadataLog().warning(logExcerpt(uniString::utf8(frame.id)) + " tag " +
                                  logExcerpt(uniString::utf8(problem)) + " in file " +
                                  logPath(m_path));
        else if (m_warnings == kMaxLoggedFrameProblems)
            metadataLog().warning("[ID3V2] Further frame problems in file " + logPath(m_path) +
                                  " are not logged");
        ++m_warnings;
    }

    // false once the frame's kind (picture or any other) is full; the first refusal logs
    bool take(const frameHeader& frame)
    {
        // Pictures have their own counter, so a crowd of small frames cannot use up the room for
        // pictures, nor the reverse.
        const bool picture = std::strcmp(frame.id, "APIC") == 0;
        std::size_t& count = picture ? m_pictures : m_frames;
        const std::size_t limit = picture ? kMaxTagPictures : kMaxTagValues;
        if (count < limit) {
            ++count;
            return true;
        }
        // The count moves past the limit on the first refusal, so this comparison holds once per
        // kind and the notice is not repeated.
        if (count++ == limit && !m_quiet)
            metadataLog().warning("[ID3V2] More than " + std::to_string(limit) +
                                  (picture ? " pictures" : " frames") + " in file " +
                                  logPath(m_path) + ": the rest are not kept");
        return false;
    }

private:
    static constexpr std::size_t kMaxLoggedFrameProblems = 20;

    // Held by reference, so the path must outlive the budget.
    const uniString::utf8& m_path;
    const bool m_quiet;
    std::size_t m_warnings = 0;
    std::size_t m_frames = 0;
    std::size_t m_pictures = 0;
};

// one frame into the metadata; failures drop this frame only
void readFrame(const frameHeader& header, const std::vector<unsigned char>& body, tagBudget& budget, metadata& md)
{
    // Unsupported flags, unknown ids and parse failures all arrive here as exceptions and become
    // one warning. The body has been consumed by then, so the walk can go on with the next frame.
    try {
        if (header.isCompressed())
            throw std::runtime_error("cannot handle compressed frame");
        if (header.isEncrypted())
            throw std::runtime_error("cannot handle encrypted frame");
        std::vector<uniString::utf8> list = parseFrameFields(body, descriptorFor(header.id));
        // A body that yields no fields adds no value.
        if (!list.empty())
            md.addValue(header.id, id3v2FrameFactory::makeValue(header.id, std::move(list)));
    } catch (const std::exception& failure) {
        budget.warn(header, failure.what());
    }
}

// Without a metadata object only the tag's extent is found, quietly: the frames are walked as
// for a full read, so the answer is the same, but no body is read.
bool readID3V2Frames(const uniString::utf8& path, std::FILE* file, std::uint32_t& tagSize,
                     std::uint32_t& tagOffset, metadata* md)
{
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    tagHeader header;
    readTagHeader(header, file, md != nullptr);
    if (!header.isValid())
        return false;
    // The size in an ID3v2 header leaves out the 10 header bytes, so a stored size of 1000 puts
    // the audio at 1010.
    tagSize = header.tagSize() + 10;
    tagOffset = 0;
    if (header.unsynchronised()) {
        if (md)
            metadataLog().error("[ID3V2] Unsync not yet supported. File " + logPath(path));
        return false;
    }
    if (header.majorVersion() != 3 && header.majorVersion() != 4) {
        if (md)
            metadataLog().error("[ID3V2] Version " + std::to_string(header.majorVersion()) +
                                " not supported");
        return false;
    }

    // what the file holds after the headers bounds every body; the size fields do not
    const off_t framesStart = ftello(file);
    // If the position cannot be told, the end counts as 0 and any frame with a body is then
    // refused as reaching beyond the file.
    const std::uint64_t fileEnd = framesStart < 0 ? 0 : std::uint64_t(framesStart) + bytesLeftInFile(file);
    std::vector<unsigned char> body;
    tagBudget budget(path, md == nullptr);
    std::uint64_t remaining = header.frameAreaSize();
    while (remaining != 0) {
        frameHeader frame(header.majorVersion());
        readFrameHeader(frame, file);
        // Padding has no meaningful size, so this test must come before the size is used.
        if (frame.isPadding())
            break;
        // Widened before the 10 header bytes are added, so that a huge size cannot wrap round to a
        // small one.
        const std::uint64_t occupied = std::uint64_t(frame.size) + 10;
        // A frame larger than the rest of the frame area fails the whole tag: with 50 bytes
        // remaining, a size of 45 needs 55. Values already added stay in the metadata until the
        // caller clears it.
        if (remaining < occupied)
            return false;
        const off_t here = ftello(file);
        const std::uint64_t fileLeft = here < 0 || std::uint64_t(here) > fileEnd ? 0 : fileEnd - std::uint64_t(here);
        const std::uint64_t bodySize = frame.dataSize();
        // Asked before the two modes part, so both pass over the same frames. A frame is counted
        // even if its body later fails to parse.
        if (!budget.take(frame)) {
            // not kept: passed over unread
            if (bodySize > fileLeft || fseeko(file, static_cast<off_t>(bodySize), SEEK_CUR) != 0)
                break;
            remaining -= occupied;
            continue;
        }
        if (!md) {
            // what readFrameBody would refuse, without reading the body
            if (bodySize > maxFrameBytes)
                throw std::runtime_error("Bad frame size of " + std::to_string(bodySize));
            if (bodySize > fileLeft || fseeko(file, static_cast<off_t>(bodySize), SEEK_CUR) != 0)
                break;
            remaining -= occupied;
            continue;
        }
        if (!readFrameBody(body, file, bodySize, fileLeft)) {
            // a damaged frame: skipped like one the parser cannot read, and nothing follows it
            budget.warn(frame, "frame reaches beyond the end of the file");
            break;
        }
        readFrame(frame, body, budget, *md);
        remaining -= occupied;
    }
    // Must wait for the last frame, since TYER, TDAT and TIME may come in any order.
    if (md)
        foldDates(*md);
    return true;
}

bool readID3V2Guarded(const uniString::utf8& path, std::FILE* file, std::uint32_t& tagSize,
                      std::uint32_t& tagOffset, metadata* md)
{
    // The frame walk may throw from header reading, allocation or its own size check; all of it
    // stops here. Logging depends on the metadata pointer, which keeps the extent query silent.
    try {
        return readID3V2Frames(path, file, tagSize, tagOffset, md);
    } catch (const std::exception& failure) {
        if (md)
            metadataLog().error("[ID3V2] Very badly formed data in file " + logPath(path) + " " +
                                logExcerpt(uniString::utf8(failure.what())));
    } catch (...) {
        if (md)
            metadataLog().error("[ID3V2] Very badly formed data in file " + logPath(path) +
                                " Unknown exception");
    }
    return false;
}

} // namespace

bool readID3V2(const uniString::utf8& path, std::FILE* file, std::uint32_t& tagSize, std::uint32_t& tagOffset,
               metadata& md)
{
    // The metadata is not cleared here, and a false result may leave frames in it that were read
    // before the failure.
    return readID3V2Guarded(path, file, tagSize, tagOffset, &md);
}

bool readID3V1(const uniString::utf8&, std::FILE* file, std::uint32_t& tagSize, std::uint32_t& tagOffset,
               metadata& md)
{
    try {
        if (fseeko(file, 0, SEEK_END) != 0)
            return false;
        const off_t length = ftello(file);
        // a file shorter than a tag has none; an offset beyond 32 bits cannot be reported
        if (length < 128 || length - 128 > off_t(UINT32_MAX))
            return false;
        if (fseeko(file, length - 128, SEEK_SET) != 0)
            return false;
        tagSize = 128;
        tagOffset = static_cast<std::uint32_t>(length - 128);

        unsigned char tag[128];
        if (std::fread(tag, 1, sizeof tag, file) != sizeof tag || std::memcmp(tag, "TAG", 3) != 0)
            return false;
        // fields are cut at their first zero; bytes that are not UTF-8 are read as Latin-1
        auto field = [&tag](std::size_t offset, std::size_t length) {
            const std::size_t used = strnlen8(tag + offset, length);
            return uniString::validUtf8OrLatin1(std::string(reinterpret_cast<const char*>(tag + offset), used));
        };
        // The fields lie end to end after "TAG": three of 30 bytes from offset 3, the year at 93,
        // the comment at 97 and the genre byte at 127.
        addMade(md, ID3V2::TIT2(), field(3, 30));
        addMade(md, ID3V2::TPE1(), field(33, 30));
        addMade(md, ID3V2::TALB(), field(63, 30));
        // foldDates is not run for this kind of tag, so the year is stored as TYER without a
        // matching TDRC.
        addMade(md, ID3V2::TYER(), field(93, 4));
        // The order is language, description, text; the first two have no source in this tag and
        // go in empty.
        md.addValue(ID3V2::COMM(),
                    id3v2FrameFactory::makeValue(ID3V2::COMM(), {uniString::utf8(), uniString::utf8(), field(97, 30)}));
        // A genre byte of 17 becomes "(17)", the form that the TCON parser reads as a reference.
        if (tag[127] != 0)
            addMade(md, ID3V2::TCON(), uniString::utf8("(" + std::to_string(unsigned(tag[127])) + ")"));
        return true;
    } catch (...) {
        // only allocation can fail here; the caller sees no tag
        return false;
    }
}

bool readTagExtent(const uniString::utf8& path, std::FILE* file, std::uint32_t& tagSize, std::uint32_t& tagOffset)
{
    // The order of attempts must stay the same as in readTags, or the two could report different
    // tags for one file.
    if (readID3V2Guarded(path, file, tagSize, tagOffset, nullptr))
        return true;
    // the ID3v1 reader fails only on its "TAG" or on allocation, so its answer is the same here
    metadata scratch;
    return readID3V1(path, file, tagSize, tagOffset, scratch);
}

bool readTags(const uniString::utf8& path, std::FILE* file, std::uint32_t& tagSize, std::uint32_t& tagOffset,
              metadata& md)
{
    md.clear();
    if (readID3V2(path, file, tagSize, tagOffset, md))
        return true;
    // Drops frames that a failed ID3v2 attempt left behind, so values of the two tag kinds never
    // mix.
    md.clear();
    if (readID3V1(path, file, tagSize, tagOffset, md))
        return true;
    // The ID3v1 attempt can fail after adding some fields; the caller gets an empty object with
    // the false result.
    md.clear();
    return false;
}
