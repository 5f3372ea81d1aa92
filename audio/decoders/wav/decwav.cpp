/*
 * Turns a RIFF/WAVE file or the capture ring into blocks of 16-bit PCM. For a file,
 * calculateFileLength must run first: it has readHeader check the format and find the data chunk,
 * then leaves the file at the first sample and the number of bytes to play in m_dataBytesLeft,
 * which diskDecode uses up block by block. Capture needs no such call: captureDecode takes rate
 * and channels from the options and passes its data to deliverCapture. Both paths fill the same
 * m_block and cut it to whole frames.
 */
#include "audio/decoders/wav/decwav.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "audio/decoders/live/inputRings.h"
#include "audio/decoders/live/liveChains.h"
#include "audio/decoders/log/decodeLog.h"
#include "base/util/stopFlag.h"
#include "config/config.h"

namespace {

// a capture ring without a whole frame is waited for this long at most before the decoder is called again
constexpr int captureIdleMilliseconds = 10;

// A short read counts as a failure, whether the file ended or the read went wrong.
bool readExactly(std::FILE* file, void* destination, size_t n)
{
    return std::fread(destination, 1, n, file) == n;
}

// 16-bit samples: a frame is two bytes per channel
uint32_t frameBytes(uint32_t channels)
{
    // Mono gives 2 and stereo 4; other counts fall back to 2, so wholeFrames does not divide by 0.
    return channels == 1 || channels == 2 ? channels * 2 : 2;
}

// Rounds down: with 4-byte frames, 4095 bytes become 4092.
uint64_t wholeFrames(uint64_t bytes, uint32_t frame)
{
    return bytes - bytes % frame;
}

} // namespace

decwav::decwav() : abstractDecoder("WAV"), m_block(new uint8_t[blockSize]) {}

decwav::~decwav() = default;

void decwav::readHeader(std::FILE* file)
{
    uint8_t word[4];
    if (!readExactly(file, word, 4))
        throw std::runtime_error("Bad WAV file. No RIFF chunk");
    if (std::memcmp(word, "RIFF", 4) != 0)
        throw std::runtime_error("BAD WAV file. No RIFF chunk");
    // The RIFF size is read to get past it and is not used.
    if (!readExactly(file, word, 4))
        throw std::runtime_error("BAD WAV file. RIFF chunk has no size");
    if (!readExactly(file, word, 4) || std::memcmp(word, "WAVE", 4) != 0)
        throw std::runtime_error("BAD WAV File. RIFF CHUNK does not have WAVE designator");

    bool fmtSeen = false;
    bool dataSeen = false;
    // fmt and data may come in either order with other chunks between them; the walk ends once
    // both were seen.
    while (!fmtSeen || !dataSeen) {
        char id[5] = {0, 0, 0, 0, 0};
        if (!readExactly(file, id, 4))
            throw std::runtime_error("BAD WAV File. Missing fmt or data chunk");
        if (!readExactly(file, word, 4))
            throw std::runtime_error(std::string("BAD WAV File. Chunk ") + id + " is missing size");
        const uint32_t bodySize = littleEndian32(word);
        const off_t bodyStart = ftello(file);
        if (bodyStart < 0)
            throw std::runtime_error("BAD WAV File. Missing fmt or data chunk");

        if (std::memcmp(id, "fmt ", 4) == 0) {
            uint8_t stored[wavFormat::storedSize];
            if (bodySize < wavFormat::storedSize || !readExactly(file, stored, sizeof stored))
                throw std::runtime_error("BAD WAV File. fmt chunk is shorter than 16 bytes");
            m_format = wavFormat::fromBytes(stored);
            fmtSeen = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            m_dataStart = bodyStart;
            m_dataSize = bodySize;
            dataSeen = true;
        }
        // A body of odd size is followed by a pad byte: 5 bytes at offset 20 put the next chunk at
        // 26. Seeking past the end of the file can succeed; the next id read then fails and ends
        // the walk.
        const off_t next = bodyStart + static_cast<off_t>(bodySize) + static_cast<off_t>(bodySize & 1u);
        if (fseeko(file, next, SEEK_SET) != 0)
            throw std::runtime_error("BAD WAV File. Missing fmt or data chunk");
    }

    if (m_format.formatTag != 1)
        throw std::runtime_error("BAD WAV File. Only raw PCM data is supported.");
    if (m_format.bitsPerSample != 16)
        throw std::runtime_error("BAD WAV File. Only 16 bit samples are supported.");
    if (m_format.channels != 1 && m_format.channels != 2)
        throw std::runtime_error("BAD WAV File. Only mono and stereo are supported.");
    if (m_format.sampleRate == 0)
        throw std::runtime_error("BAD WAV File. Sample rate of 0 is not supported.");
}

void decwav::calculateFileLength(const uniString::utf8& path, std::FILE* file, metadata& tags, uint64_t* length,
                                 double* seconds)
{
    m_path = path;
    if (!file)
        throw std::runtime_error("Bad WAV file. No RIFF chunk");
    fseeko(file, 0, SEEK_SET);
    readHeader(file);

    // a data chunk may claim more than the file holds: only what is there plays and counts
    uint64_t held = 0;
    if (fseeko(file, 0, SEEK_END) == 0) {
        const off_t end = ftello(file);
        if (end > m_dataStart)
            held = static_cast<uint64_t>(end - m_dataStart);
    }
    const uint64_t dataBytes = std::min(m_dataSize, held);

    // The header walk and the length check moved the file position; diskDecode reads on from
    // wherever it stands.
    fseeko(file, m_dataStart, SEEK_SET);
    m_file = file;
    m_end = false;
    // A cut last frame counts in the reported length but is not played: 1003 stereo bytes leave
    // 1000 here.
    m_dataBytesLeft = wholeFrames(dataBytes, frameBytes(m_format.channels));

    // byteRate is the divisor: 352800 bytes at 176400 a second give 2.0 s. When it is 0, seconds
    // keeps the caller's value.
    if (m_format.byteRate == 0)
        decodeLog().warning("[WAV DECODE] Could not calculate file length");
    else if (seconds)
        *seconds = static_cast<double>(dataBytes) / static_cast<double>(m_format.byteRate);

    if (!tagsKnown())
        tags.clear();
    if (length)
        *length = dataBytes;
}

// 10000 bytes of stereo go out as 4096, 4096 and 1808; the fourth call reads nothing, hands the
// sink an empty block and returns false.
bool decwav::diskDecode()
{
    const uint32_t frame = frameBytes(m_format.channels);
    const uint64_t want = std::min<uint64_t>(wholeFrames(blockSize, frame), m_dataBytesLeft);
    uint64_t got = m_file && want ? std::fread(m_block.get(), 1, want, m_file) : 0;
    got = wholeFrames(got, frame);
    m_end = got == 0;
    // A short read ends the data: with 0 bytes left, the next call does not read again.
    m_dataBytesLeft = got < want ? 0 : m_dataBytesLeft - got;
    if (sink())
        sink()(m_format.sampleRate, m_format.channels, reinterpret_cast<const int16_t*>(m_block.get()),
               static_cast<int64_t>(got));
    return got > 0;
}

// Returns true even when the ring gave nothing and a block of 0 bytes was delivered, so the result
// does not tell whether there was audio.
bool decwav::captureDecode()
{
    const int32_t rate = gOptions.capturesamplerate();
    const int32_t channels = gOptions.capturechannels();
    const uint32_t frame = frameBytes(channels > 0 ? static_cast<uint32_t>(channels) : 0);

    lockedRingBuffer* ring = gCaptureRing;
    // only whole frames leave the ring, so a frame is never split between two blocks
    const auto take = [&]() -> uint32_t {
        const uint32_t want = static_cast<uint32_t>(wholeFrames(std::min(ring->fill(), blockSize), frame));
        return want ? ring->read(m_block.get(), want) : 0;
    };
    uint32_t got = 0;
    if (ring) {
        got = take();
        // capture's next write (or the stop) ends the wait early
        if (got == 0 && ring->waitForFill(frame, captureIdleMilliseconds))
            got = take();
    } else {
        // no ring outside a run: nothing signals a change here
        waitForStop(captureIdleMilliseconds);
    }
    deliverCapture(static_cast<uint32_t>(rate), static_cast<uint32_t>(channels),
                   reinterpret_cast<const int16_t*>(m_block.get()), got);
    return true;
}

void decwav::deliverCapture(uint32_t sampleRate, uint32_t channels, const int16_t* data, int64_t bytes)
{
    captureChainEntry(sampleRate, channels, data, bytes);
}
