#pragma once
// The ID3v2 tag header and extended header, and the header of one frame.

#include <cstdint>
#include <cstdio>
#include <vector>

// bytes 0-9 as in the file; 10-23 the extended header fields that were read
struct tagHeader {
    unsigned char bytes[24] = {};

    unsigned majorVersion() const { return bytes[3]; }
    unsigned revision() const { return bytes[4]; }
    unsigned flags() const { return bytes[5]; }
    bool unsynchronised() const { return (bytes[5] & 0x80) != 0; }
    bool hasExtendedHeader() const { return (bytes[5] & 0x40) != 0; }

    bool isValid() const;
    // bytes after the 10-byte header
    std::uint32_t tagSize() const;
    std::uint32_t extendedHeaderSize() const;
    // the tag size less the extended header; throws when the extended header is larger
    std::uint64_t frameAreaSize() const;
};

struct frameHeader {
    explicit frameHeader(unsigned major) : majorVersion(major) {}

    unsigned majorVersion;
    char id[5] = {};
    std::uint32_t size = 0;
    unsigned char flags[2] = {};
    std::uint32_t decompressedSize = 0;
    unsigned char encryptionMethod = 0;
    std::uint32_t dataLengthIndicator = 0;
    unsigned extraBytes = 0; // the optional fields read after the 10-byte header

    bool isPadding() const { return id[0] == 0; }
    bool isCompressed() const;
    bool isEncrypted() const;
    bool hasDataLengthIndicator() const;
    // the body's size: the frame size less the extra fields; throws when that would wrap
    std::uint64_t dataSize() const;
};

bool isFrameIdChar(unsigned char c);
bool isValidFrameId(const char* id);

// Read from the current position; short header reads leave zero bytes behind (so a
// header read at the end of the file reads as padding). readTagHeader throws for a
// suspicious extended header, readFrameHeader "Bad frame ID".
// logged: the header's information line (a read for the layout alone does without)
void readTagHeader(tagHeader& header, std::FILE* file, bool logged = true);
void readFrameHeader(frameHeader& header, std::FILE* file);
// Throws "Bad frame size of N" above maxFrameBytes. False when the file holds fewer than
// size bytes: a body larger than fileBytesLeft is not even allocated, and the body keeps
// only the bytes really read, never a zero fill.
bool readFrameBody(std::vector<unsigned char>& body, std::FILE* file, std::uint64_t size, std::uint64_t fileBytesLeft);
// the bytes from the current position to the end of the file; the position is kept
std::uint64_t bytesLeftInFile(std::FILE* file);

constexpr std::uint64_t maxFrameBytes = 10240000;
