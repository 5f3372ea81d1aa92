// Decode speed of each decoder as a multiple of real time ("x_realtime"), beside the Debian
// command-line decoder of the same library on the same file. The fixtures (one minute of stereo
// 44.1 kHz audio) are made at start in a temporary folder.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/decoders/decoderRegistry.h"

namespace {

constexpr double fixtureSeconds = 60.0;

// Makes one shell word of the text. Nothing can be escaped inside single quotes, so a quote closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void runOrThrow(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

class fixtures {
public:
    fixtures()
    {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the folder would be created directly below
        // the root.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-decoder-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer with a NUL at
        // its end.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (!mkdtemp(buffer.data()))
            throw std::runtime_error("mkdtemp failed");
        m_folder = buffer.data();
        const std::string wav = file("wav");
        // The WAV has to come first, because the three encoders below read it.
        runOrThrow("sox -q -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth " + std::to_string(fixtureSeconds) +
                   " sine 220-2200 pinknoise gain -9");
        runOrThrow("lame --quiet -b 128 " + quoted(wav) + " " + quoted(file("mp3")));
        runOrThrow("flac -s -f -o " + quoted(file("flac")) + " " + quoted(wav));
        runOrThrow("oggenc -Q -o " + quoted(file("ogg")) + " " + quoted(wav));
    }
    ~fixtures()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::string file(const std::string& extension) const { return m_folder + "/music." + extension; }

private:
    std::string m_folder;
};

// The fixtures are built on the first call and removed when statics are destroyed at normal exit.
// Both benchmark functions call this before their loop, so the building is not timed.
const fixtures& theFixtures()
{
    static const fixtures instance;
    return instance;
}

int64_t decodedBytes = 0;

// Drops the samples and only adds up their bytes, so no output cost enters the measurement.
int32_t countingSink(uint32_t, uint32_t, const int16_t*, int64_t bytes)
{
    decodedBytes += bytes;
    return 0;
}

void reportSpeed(benchmark::State& state)
{
    // kIsRate divides by the elapsed time: 10 iterations in 3 seconds give 600 / 3 = 200.
    state.counters["x_realtime"] =
        benchmark::Counter(fixtureSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Opening the file and making the decoder belong to the timed loop, since the command-line
// counterpart also starts afresh in each iteration.
void ourDecoder(benchmark::State& state, const char* extension)
{
    const std::string path = theFixtures().file(extension);
    decoderRegistry registry;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        std::unique_ptr<abstractDecoder> decoder = registry.make(extension);
        metadata tags;
        decodedBytes = 0;
        // The decoder gets its file and its sink here, so this call has to precede diskDecode.
        decoder->fileLengthSeconds(file, path, tags, countingSink);
        while (decoder->diskDecode()) {
        }
        // Asked before the reset, which destroys the decoder. The file is closed here only when
        // the decoder does not own it, so it is not closed twice.
        const bool closeHere = !decoder->ownsFile();
        decoder.reset();
        if (closeHere)
            std::fclose(file);
        benchmark::DoNotOptimize(decodedBytes);
    }
    reportSpeed(state);
}

void commandLineDecoder(benchmark::State& state, const char* extension, const char* command)
{
    // Discarding the output keeps disk writes out of the time; starting the shell and the tool
    // stays in it.
    const std::string line = std::string(command) + " " + quoted(theFixtures().file(extension)) + " > /dev/null";
    for (auto _ : state) {
        if (std::system(line.c_str()) != 0) {
            state.SkipWithError("the command-line decoder failed");
            return;
        }
    }
    reportSpeed(state);
}

} // namespace

BENCHMARK_CAPTURE(ourDecoder, mp3, "mp3")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(commandLineDecoder, mp3_mpg123, "mp3", "mpg123 -q -s")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ourDecoder, flac, "flac")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(commandLineDecoder, flac_flac, "flac",
                  "flac -s -d -c --force-raw-format --endian=little --sign=signed")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ourDecoder, ogg, "ogg")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(commandLineDecoder, ogg_oggdec, "ogg", "oggdec -Q -R -o -")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ourDecoder, wav, "wav")->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
