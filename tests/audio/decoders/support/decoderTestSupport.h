#pragma once
// Shared helpers of the decoder tests: a temporary folder, the installed tools that make fixtures
// and reference PCM, a sink that keeps what decoders hand it, and a log that can be inspected.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoders/abstractDecoder.h"
#include "metadata/core/metadata.h"

namespace decoderTest {

using bytes = std::vector<uint8_t>;

class tempFolder {
public:
    tempFolder();
    ~tempFolder();
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// the command through the shell; its standard output; a non-zero exit fails the test
std::string run(const std::string& command);
std::string quoted(const std::string& text);

bytes readFile(const std::string& path);
void writeFile(const std::string& path, const bytes& content);
uint64_t fileSize(const std::string& path);

// a 16-bit WAV of a few tones (a chord that changes every second, so offsets show) made by sox
void makeWav(const std::string& path, int rate, int channels, double seconds);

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

// Opens the file, makes the decoder for the type word (default: the file's extension), starts it
// with fileLengthSeconds and calls diskDecode until false, an exception or the step limit; closes
// the file unless the decoder does.
decodeResult decodeFile(const std::string& path, const std::string& type = "", uint64_t stepLimit = 20000000);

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

struct logLine {
    char type; // 'E', 'W', 'I', 'D'
    std::string text;
};

// A logger whose lines are kept, installed for the object's lifetime.
class logCapture {
public:
    logCapture();
    ~logCapture();
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;
    // stops the logger and hands back every line posted so far
    std::vector<logLine> lines();
    bool has(char type, const std::string& text);

    struct shared;

private:
    void stop();
    std::shared_ptr<shared> m_shared;
    bool m_stopped = false;
};

} // namespace decoderTest
