/*
 * Reads ID3v2 tag headers, frame headers and frame bodies from the current position of a stream
 * and derives their sizes. The major version steers the layout: up to 3, sizes are plain
 * big-endian numbers, above that they are syncsafe, and the frame flags sit on other bits. A
 * frameHeader therefore needs the version at construction, before readFrameHeader fills it.
 * dataSize then gives the body length to read next, once the optional fields are taken off.
 */
#include "metadata/id3v2/tagHeader.h"

#include <sys/types.h>

#include <stdexcept>
#include <string>

#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/metadataLog.h"

namespace {

void readBytes(std::FILE* file, unsigned char* into, std::size_t count)
{
    // what cannot be read stays zero
    const std::size_t got = std::fread(into, 1, count, file);
    // The target may be an uninitialised buffer, as in readBE32From, so the unread rest is cleared
    // explicitly.
    for (std::size_t i = got; i < count; ++i)
        into[i] = 0;
}

std::uint32_t readBE32From(std::FILE* file)
{
    unsigned char b[4];
    readBytes(file, b, 4);
    return readBE32(b);
}

} // namespace

// The low five flag bits must be clear and each size byte below 0x80, as syncsafe numbers require.
// A header left at zero by a read at the end of the file fails on the first letter.
bool tagHeader::isValid() const
{
    return bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3' && bytes[3] != 0xFF && bytes[4] != 0xFF &&
           (bytes[5] & 0x1F) == 0 && bytes[6] < 0x80 && bytes[7] < 0x80 && bytes[8] < 0x80 && bytes[9] < 0x80;
}

std::uint32_t tagHeader::tagSize() const
{
    return readSyncsafe32(bytes + 6);
}

std::uint32_t tagHeader::extendedHeaderSize() const
{
    return majorVersion() <= 3 ? readBE32(bytes + 10) : readSyncsafe32(bytes + 10);
}

std::uint64_t tagHeader::frameAreaSize() const
{
    std::uint64_t size = tagSize();
    if (!hasExtendedHeader())
        return size;
    // version 3 does not count the size field itself, version 4 does
    const std::uint64_t extended = std::uint64_t(extendedHeaderSize()) + (majorVersion() <= 3 ? 4 : 0);
    // With a tag size of 1000 and an extended size field of 6, version 3 leaves 990 bytes and
    // version 4 leaves 994. The sum is made in 64 bits, so the added 4 cannot wrap.
    if (extended > size)
        throw std::runtime_error("Suspicious extended header size of " + std::to_string(extendedHeaderSize()));
    return size - extended;
}

void readTagHeader(tagHeader& header, std::FILE* file, bool logged)
{
    readBytes(file, header.bytes, 3);
    readBytes(file, header.bytes + 3, 2);
    readBytes(file, header.bytes + 5, 1);
    readBytes(file, header.bytes + 6, 4);
    // Returns without an error or a log line; the caller has to ask isValid.
    if (!header.isValid())
        return;
    if (header.hasExtendedHeader()) {
        readBytes(file, header.bytes + 10, 4);
        if (header.majorVersion() <= 3) {
            readBytes(file, header.bytes + 14, 2);
            readBytes(file, header.bytes + 16, 4);
            // The top flag bit announces a four-byte CRC after the flags and the padding size.
            if (header.bytes[14] & 0x80)
                readBytes(file, header.bytes + 20, 4);
        } else {
            const std::uint32_t size = header.extendedHeaderSize();
            // The size includes its own four bytes, already read. The lower limit keeps size - 4
            // from wrapping, and the upper one keeps the read within skipped.
            if (size > 100 || size < 4)
                throw std::runtime_error("Suspicious extended header size of " + std::to_string(size));
            unsigned char skipped[100];
            readBytes(file, skipped, size - 4);
        }
    }
    if (logged)
        metadataLog().info(
        "[ID3V2] Version " + std::to_string(header.majorVersion()) + "." + std::to_string(header.revision()) +
        ", tagsize=" + std::to_string(header.tagSize()) + ", unsync=" + (header.unsynchronised() ? "1" : "0") +
        ", xheader=" + (header.hasExtendedHeader() ? "1" : "0"));
}

bool frameHeader::isCompressed() const
{
    return (flags[1] & (majorVersion <= 3 ? 0x80 : 0x08)) != 0;
}

bool frameHeader::isEncrypted() const
{
    return (flags[1] & (majorVersion <= 3 ? 0x40 : 0x04)) != 0;
}

bool frameHeader::hasDataLengthIndicator() const
{
    return majorVersion > 3 && (flags[1] & 0x01) != 0;
}

std::uint64_t frameHeader::dataSize() const
{
    // Checked first because the subtraction is unsigned. A frame of 100 bytes with a 4-byte
    // decompressed size has 96 bytes of data.
    if (size < extraBytes)
        throw std::runtime_error("Bad frame size of " + std::to_string(size));
    return std::uint64_t(size) - extraBytes;
}

bool isFrameIdChar(unsigned char c)
{
    return c >= 0x30 && c <= 0x7A;
}

bool isValidFrameId(const char* id)
{
    // A zero first byte marks padding and is accepted without a look at the other three.
    if (id[0] == 0)
        return true;
    for (int i = 0; i < 4; ++i)
        if (!isFrameIdChar(static_cast<unsigned char>(id[i])))
            return false;
    return true;
}

// Expects a newly constructed header: extraBytes is added to, so a reused one would carry over the
// count of the frame before.
void readFrameHeader(frameHeader& header, std::FILE* file)
{
    readBytes(file, reinterpret_cast<unsigned char*>(header.id), 4);
    header.id[4] = 0;
    if (!isValidFrameId(header.id))
        throw std::runtime_error("Bad frame ID");
    unsigned char sizeBytes[4];
    readBytes(file, sizeBytes, 4);
    header.size = header.majorVersion <= 3 ? readBE32(sizeBytes) : readSyncsafe32(sizeBytes);
    readBytes(file, header.flags, 2);
    if (header.majorVersion <= 3) {
        // Up to version 3 the decompressed size precedes the encryption byte; later versions store
        // the encryption byte first. Reading them in the wrong order would garble both.
        if (header.isCompressed()) {
            header.decompressedSize = readBE32From(file);
            header.extraBytes += 4;
        }
        if (header.isEncrypted()) {
            readBytes(file, &header.encryptionMethod, 1);
            header.extraBytes += 1;
        }
    } else {
        if (header.isEncrypted()) {
            readBytes(file, &header.encryptionMethod, 1);
            header.extraBytes += 1;
        }
        if (header.hasDataLengthIndicator() || header.isCompressed()) {
            header.dataLengthIndicator = readBE32From(file);
            header.extraBytes += 4;
        }
    }
}

bool readFrameBody(std::vector<unsigned char>& body, std::FILE* file, std::uint64_t size, std::uint64_t fileBytesLeft)
{
    // Cleared first, so no earlier frame's bytes remain when the function refuses or throws.
    body.clear();
    if (size == 0)
        return true;
    if (size > maxFrameBytes)
        throw std::runtime_error("Bad frame size of " + std::to_string(size));
    // a size field may claim what the file does not hold: nothing is allocated for that
    if (size > fileBytesLeft)
        return false;
    body.resize(static_cast<std::size_t>(size));
    const std::size_t got = std::fread(body.data(), 1, body.size(), file);
    // Shrinks the body to what arrived, so its size stays truthful when the read falls short.
    body.resize(got);
    return got == size;
}

std::uint64_t bytesLeftInFile(std::FILE* file)
{
    const off_t here = ftello(file);
    // Failure counts as nothing left. Passed on as fileBytesLeft, that 0 makes readFrameBody
    // return false for a body within the size limit that is not empty.
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return 0;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0 || end < here)
        return 0;
    return static_cast<std::uint64_t>(end - here);
}
