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

// Read from the current position; short reads leave zero bytes behind. readTagHeader
// throws for a suspicious extended header, readFrameHeader "Bad frame ID", readFrameBody
// "Bad frame size of N" above maxFrameBytes.
void readTagHeader(tagHeader& header, std::FILE* file);
void readFrameHeader(frameHeader& header, std::FILE* file);
void readFrameBody(std::vector<unsigned char>& body, std::FILE* file, std::uint64_t size);

constexpr std::uint64_t maxFrameBytes = 10240000;
