// Resampler throughput in input frames per second; real time is the input rate.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/pcm/pcmLog.h"
#include "audio/pcm/resampler.h"

namespace {

// Both benchmarks run through resample, which silences the log, builds one resampler and then
// pushes the same 1152-frame sine block through it in every timed iteration. The resampler is
// built before the loop, so its set-up is not timed and any state it keeps carries over from block
// to block.
void quietLog()
{
    pcmLog().setHook([](char, const std::string&) {});
}

void resample(benchmark::State& state, int inRate, int inChannels, int outRate, int outChannels)
{
    quietLog();
    const uint64_t frames = 1152;
    std::vector<int16_t> in(frames * inChannels);
    for (uint64_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(12000 * std::sin(i * 0.01));
    // Room for four output frames per input frame; 44100 to 48000 needs only about 1254 for 1152.
    std::vector<int16_t> out(frames * 4 * outChannels);
    resampler r(inRate, inChannels, outRate, outChannels);
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.process(in.data(), in.size() * 2, out.data(), out.size() * 2));
        benchmark::ClobberMemory();
    }
    const double total = static_cast<double>(state.iterations()) * frames;
    state.counters["frames/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter(total / inRate, benchmark::Counter::kIsRate);
}

void BM_resample_44100_stereo_to_48000_stereo(benchmark::State& state) { resample(state, 44100, 2, 48000, 2); }
void BM_resample_48000_mono_to_22050_mono(benchmark::State& state) { resample(state, 48000, 1, 22050, 1); }

} // namespace

BENCHMARK(BM_resample_44100_stereo_to_48000_stereo);
BENCHMARK(BM_resample_48000_mono_to_22050_mono);
