#pragma once
// Shared helpers of the decoder tests: the installed tools that make fixtures and reference PCM and
// a sink that keeps what decoders hand it; folders, quoting and the log come from tests/support.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoders/abstractDecoder.h"
#include "metadata/core/metadata.h"
#include "audio/decoders/log/decodeLog.h"
#include "tests/support/channelCapture.h"
#include "tests/support/logCapture.h"
#include "tests/support/shell.h"
#include "tests/support/tempFolder.h"

namespace decoderTest {

using bytes = std::vector<uint8_t>;

using testSupport::channelCapture;
using testSupport::logCapture;
using testSupport::logLine;
using testSupport::quoted;
using testSupport::tempFolder;

// the command through the shell; its standard output alone (reference PCM comes this way); a non-zero
// exit fails the test
std::string run(const std::string& command);

bytes readFile(const std::string& path);
void writeFile(const std::string& path, const bytes& content);
uint64_t fileSize(const std::string& path);

// a 16-bit WAV of a few tones (a chord that changes every second, so offsets show) made by sox
void makeWav(const std::string& path, int rate, int channels, double seconds);

// MP3 (lame with the options), FLAC and Ogg Vorbis copies of the WAV: stem.mp3, stem.flac, stem.ogg
void encodeCopies(const std::string& wav, const std::string& stem, const std::string& lameOptions);

// One block as a sink received it.
struct block {
    uint32_t rate;
    uint32_t channels;
    int64_t bytes;
};

// What a whole file decode gave.
struct decodeResult {
    uint64_t length = 0;
    double seconds = 0.0;
    metadata tags;
    bytes pcm;
    std::vector<block> blocks;
    std::string error; // the text of the exception that ended it, empty when none
    bool ownsFile = false;
    bool finished = false; // diskDecode returned false
};

// a decode that ended by itself, kept no file and no tags, and gave exactly the reference PCM
void expectCleanDecode(const decodeResult& got, const std::string& reference);

// Opens the file, makes the decoder for the type word (default: the file's extension), starts it
// with fileLengthSeconds and calls diskDecode until false, an exception or the step limit; closes
// the file unless the decoder does.
// With known tags given, the decoder is told it holds them (useKnownTags) and the result's tags
// start as a copy of them.
decodeResult decodeFile(const std::string& path, const std::string& type = "", uint64_t stepLimit = 20000000,
                        const metadata* knownTags = nullptr);

// The sink the decodes above hand their decoder; it keeps every block in order. Not for use by two
// decodes at once.
int32_t keepingSink(uint32_t rate, uint32_t channels, const int16_t* data, int64_t bytes);
void resetKept();
const bytes& keptPcm();
const std::vector<block>& keptBlocks();

// blocks of equal format in a row joined, to compare the format sequence
std::vector<block> formatRuns(const std::vector<block>& blocks);

// open file descriptors of this process
int openDescriptorCount();

} // namespace decoderTest
