// Replay-gain measurement speed over the same generated files (ten minutes each of FLAC, Ogg Vorbis
// and MP3, 44.1 kHz stereo): the analysis alone on decoded PCM, the calculator end to end with and
// without a 1 ms pause after every decoded piece, and the Debian tools that measure the same gain.
// Prints multiples of real time and CPU seconds.

#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/replayGainWiring.h"
#include "base/threads/thread.h"
#include "base/util/stopFlag.h"
#include "config/config.h"
#include "metadata/replaygain/replayGainAnalysis.h"
#include "metadata/replaygain/replayGainCalculator.h"

namespace {

// Generates ten minutes of audio in a temporary folder, encodes it to three formats and, for each
// one, times the bare analysis, the calculator with and without pauses, and a command-line tool.
// Every timing goes through measure and is printed as a multiple of real time. The calculator runs
// on a thread of its own, fed by a queue that also tells when the file is finished. Failures after
// the folder is made travel as exceptions to main, which removes the folder and returns 1. This
// length sets both the generated audio and the printed multiples.
constexpr double kSeconds = 600.0;

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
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

// Adds user and system time: 2 s + 1 s + (500000 + 250000) / 1e6 = 3.75 s.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct measurement {
    double wall = 0;
    double cpu = 0;
};

// The system's CPU counters run from the start of the process, so the earlier reading is
// subtracted. RUSAGE_SELF covers all threads, the calculator's included.
template <class F>
measurement measure(int who, F&& work)
{
    const double cpuBefore = cpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    work();
    measurement m;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu = cpuSeconds(who) - cpuBefore;
    return m;
}

void print(const std::string& what, const std::string& type, const measurement& m)
{
    std::printf("%-34s %-5s %9.1fx real time %8.2f s CPU\n", what.c_str(), type.c_str(), kSeconds / m.wall, m.cpu);
}

// The feed captures this object, so the queue must outlive the calculator that uses it. The lock
// is needed because the calculator's thread takes from the feed while the main thread polls
// drained.
class singleFileQueue {
public:
    explicit singleFileQueue(std::string path) : m_path(std::move(path)) {}
    replayGainFeed feed()
    {
        return {[this] {
                    std::lock_guard<std::mutex> guard(m_lock);
                    // Drained is set at a later request, not when the path is handed out, since at
                    // that moment work on the file has not begun.
                    if (m_handed) {
                        m_drained = true;
                        return std::string();
                    }
                    m_handed = true;
                    return m_path;
                },
                [] {}};
    }
    bool drained()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_drained;
    }

private:
    std::mutex m_lock;
    std::string m_path;
    bool m_handed = false;
    bool m_drained = false;
};

void calculateOnce(const std::string& path, bool pause)
{
    singleFileQueue queue(path);
    replayGainCalculator::hooks hooks;
    if (pause)
        hooks.betweenBlocks = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    // A stop request left over from before must not reach the new thread.
    setStopRequested(false);
    Tthread<replayGainCalculator> calculator(queue.feed(), replayGainDecoderMakerOfRun(), hooks);
    calculator.start();
    // The poll can add about 20 ms to the wall time.
    while (!queue.drained())
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a benchmark's own bounded wait
    // The request must precede join, which waits for the thread to end. Clearing it afterwards
    // leaves the flag ready for the next run.
    setStopRequested(true);
    calculator.join();
    setStopRequested(false);
}

} // namespace

int main()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-rg-bench-XXXXXX";
    // mkdtemp fills in the X characters in place, so pattern then holds the real folder name.
    if (!mkdtemp(&pattern[0]))
        return 1;
    const std::string folder = pattern;
    auto file = [&](const std::string& name) { return folder + "/" + name; };
    try {
        const std::string wav = file("src.wav");
        // The -R option keeps the pink noise the same from run to run.
        runOrThrow("sox -q -R -n -r 44100 -c 2 -b 16 " + quoted(wav) + " synth " + std::to_string(kSeconds) +
                   " sine 220-2200 pinknoise gain -9");
        runOrThrow("flac -s -o " + quoted(file("a.flac")) + " " + quoted(wav));
        runOrThrow("oggenc -Q -o " + quoted(file("a.ogg")) + " " + quoted(wav));
        runOrThrow("lame --quiet -b 192 " + quoted(wav) + " " + quoted(file("a.mp3")));
        const std::string conf = file("bench.conf");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // loadAll reads it.
        std::ofstream(conf) << "calculatereplaygain=1\nreplaygaintmpdir=" << folder << "/\nlogfile=" << file("log")
                            << "\n";
        if (!gOptions.loadAll(uniString::utf8(conf)))
            throw std::runtime_error("configuration not loaded");

        for (const std::string type : {"flac", "ogg", "mp3"}) {
            const std::string source = file("a." + type);
            const std::string raw = file("a.raw");
            runOrThrow("ffmpeg -v error -y -i " + quoted(source) + " -f s16le -ac 2 -ar 44100 " + quoted(raw));
            std::ifstream in(raw, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Two bytes make one value, and the floats keep the 16-bit scale instead of going to
            // -1..1. Ten minutes of stereo are 105,840,000 bytes and 52,920,000 values.
            std::vector<float> samples(bytes.size() / 2);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                std::int16_t s;
                std::memcpy(&s, bytes.data() + 2 * i, 2);
                samples[i] = s;
            }
            // The measurement runs before print is entered, so the gain appears above its timing
            // line.
            print("analysis alone", type, measure(RUSAGE_SELF, [&] {
                      auto analysis = replayGainAnalysis::create(44100);
                      analysis->analyzeSamples(samples.data(), 2, samples.size() / 2);
                      std::printf("  (gain %.2f dB)\n", analysis->titleGain());
                  }));
            for (bool pause : {false, true}) {
                // A fresh copy, made outside the timing, keeps anything a run writes into its file
                // away from the next run.
                const std::string copy = file("copy." + type);
                runOrThrow("cp " + quoted(source) + " " + quoted(copy));
                print(pause ? "calculator, 1 ms pause per block" : "calculator", type,
                      measure(RUSAGE_SELF, [&] { calculateOnce(copy, pause); }));
            }
            const std::string copy = file("tool." + type);
            runOrThrow("cp " + quoted(source) + " " + quoted(copy));
            const std::string tool = type == "flac" ? "metaflac --add-replay-gain " :
                                     type == "ogg"  ? "vorbisgain -q " :
                                                      "mp3gain -q -s i ";
            // The tool runs as a child process, whose CPU time is counted once it has been waited
            // for, as std::system does. The text up to the first space is the label, such as
            // metaflac.
            print(tool.substr(0, tool.find(' ')), type,
                  measure(RUSAGE_CHILDREN, [&] { runOrThrow(tool + quoted(copy) + " > /dev/null"); }));
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
