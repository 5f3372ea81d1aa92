#pragma once
// Helpers for the codec layer tests: a temporary folder, running the command-line
// audio tools, and looking at the PCM that comes back.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/tempFolder.h"

namespace codecTest {

// the shared temporary folder and whole-file helpers, under the names these tests use
using tempDir = testSupport::tempFolder;
using testSupport::readBytes;
using testSupport::readFile;

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) { testSupport::writeFile(path, bytes); }

struct commandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command, bounded in time, with its output and error stream caught in files
// of the temporary folder.
inline commandResult run(const tempDir& dir, const std::string& command)
{
    const std::string outFile = dir.file("cmd.out");
    const std::string errFile = dir.file("cmd.err");
    const std::string line = "timeout 100 " + command + " >'" + outFile + "' 2>'" + errFile + "'";
    commandResult r;
    int rc = std::system(line.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    return r;
}

// Raw signed 16-bit little-endian PCM of a sine (on every channel), made by sox.
inline std::vector<int16_t> makeTone(const tempDir& dir, unsigned rate, unsigned channels, double seconds,
                                     double frequency)
{
    const std::string path = dir.file("tone.raw");
    std::ostringstream cmd;
    cmd << "sox -n -r " << rate << " -c " << channels << " -b 16 -e signed-integer -L -t raw '" << path
        << "' synth " << seconds << " sine " << frequency << " gain -6";
    commandResult r = run(dir, cmd.str());
    if (r.status != 0)
        throw std::runtime_error("sox failed: " + r.err);
    std::vector<uint8_t> bytes = readBytes(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    return pcm;
}

inline std::vector<float> toFloat(const std::vector<int16_t>& pcm)
{
    std::vector<float> f(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i)
        f[i] = float(pcm[i]) * 3.0517578e-05f;
    return f;
}

inline std::vector<int16_t> toSamples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    return pcm;
}

struct wavData {
    unsigned channels = 0;
    unsigned rate = 0;
    std::vector<int16_t> samples;
};

// The format and the samples of a 16-bit WAV file.
inline wavData readWav(const std::vector<uint8_t>& wav)
{
    auto le32 = [&wav](size_t p) {
        return uint32_t(wav[p]) | uint32_t(wav[p + 1]) << 8 | uint32_t(wav[p + 2]) << 16 | uint32_t(wav[p + 3]) << 24;
    };
    wavData w;
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const std::string id(wav.begin() + long(pos), wav.begin() + long(pos) + 4);
        const uint32_t size = le32(pos + 4);
        if (id == "fmt " && pos + 16 <= wav.size()) {
            w.channels = unsigned(wav[pos + 10]) | unsigned(wav[pos + 11]) << 8;
            w.rate = le32(pos + 12);
        } else if (id == "data") {
            const size_t end = std::min(wav.size(), pos + 8 + size);
            w.samples = toSamples(std::vector<uint8_t>(wav.begin() + long(pos) + 8, wav.begin() + long(end)));
            break;
        }
        pos += 8 + size + (size & 1);
    }
    return w;
}

// Frequency of a tone from its rising zero crossings (with hysteresis), over the middle
// of one channel, away from the codec's start and end.
inline double toneFrequency(const std::vector<int16_t>& pcm, unsigned channels, unsigned rate, unsigned channel = 0)
{
    const size_t frames = pcm.size() / channels;
    const size_t first = frames / 4, last = frames * 3 / 4;
    if (last <= first + rate / 10)
        return 0.0;
    const int threshold = 1000;
    bool low = false;
    size_t crossings = 0, firstCross = 0, lastCross = 0;
    for (size_t i = first; i < last; ++i) {
        int v = pcm[i * channels + channel];
        if (v < -threshold)
            low = true;
        else if (low && v > threshold) {
            low = false;
            if (crossings == 0)
                firstCross = i;
            lastCross = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return double(crossings - 1) * rate / double(lastCross - firstCross);
}

// key=value lines of ffprobe about the first audio stream.
inline std::map<std::string, std::string> probeStream(const tempDir& dir, const std::string& path)
{
    commandResult r = run(dir, "ffprobe -v error -select_streams a:0 -show_entries "
                               "stream=codec_name,profile,sample_rate,channels,bit_rate "
                               "-of default=noprint_wrappers=1 '" + path + "'");
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (r.status != 0)
        values["error"] = r.err;
    return values;
}

}  // namespace codecTest
