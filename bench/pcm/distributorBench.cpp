// One decoded 44.1 kHz stereo block handed to two encoders (48 kHz stereo and 22.05 kHz mono), which
// take it at once on the same thread: the distributor's own cost per block, without waiting.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/encoders/encoderBase.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/pcmLog.h"

namespace {

class benchEncoder : public encoderBase {
public:
    benchEncoder(int sampleRate, int channels) : encoderBase(true, sampleRate, channels) {}
    void setup() override {}
    uint64_t demand_process(const int16_t*, uint64_t, uint8_t*, uint64_t) override { return 0; }
};

void takeAll(decodedDataDistributor& d, const encoderBase& e)
{
    const uint64_t n = d.encoderDataAvailable(&e);
    benchmark::DoNotOptimize(d.encoderDataPtr(&e));
    d.encoderDataConsumed(&e, n);
}

void BM_distribute_44100_stereo_to_two_encoders(benchmark::State& state)
{
    pcmLog().setHook([](char, const std::string&) {});
    decodedDataDistributor distributor;
    gDecodedDataDistributor = &distributor;
    distributor.setCrossfade(state.range(0) != 0);
    {
        benchEncoder wide(48000, 2), narrow(22050, 1);
        const uint64_t frames = 1152;
        std::vector<int16_t> block(frames * 2);
        for (uint64_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(12000 * std::sin(i * 0.01));
        for (auto _ : state) {
            distributor.setDecodedData(44100, 2, block.data(), block.size() * 2);
            takeAll(distributor, wide);
            takeAll(distributor, narrow);
        }
        state.counters["frames/s"] =
            benchmark::Counter(static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate);
    }
    gDecodedDataDistributor = nullptr;
}

} // namespace

// argument: cross-fading off (0) or on (1)
BENCHMARK(BM_distribute_44100_stereo_to_two_encoders)->Arg(0)->Arg(1);
