// The AAC layer against the bare codec library on the same ten seconds of 44.1 kHz stereo:
// what the layer costs beyond the codec (conversion, staging, handing out). Counter
// "realtime": audio seconds encoded per wall-clock second.

#include <benchmark/benchmark.h>

#include <fdk-aac/aacenc_lib.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/common/floatToPcm16.h"
#include "platform/aacenc/mpeg4enc.h"

namespace {

// Times the same generated programme through the layer (layerEncode) and straight through the
// codec library (bareCodec), and times the float to 16-bit conversion by itself. Both encoders
// open, feed and close a fresh handle inside the timed loop, so opening counts in both results.
// The programme is built once on first use and shared, and each benchmark fetches it before its
// loop starts.
constexpr unsigned kRate = 44100;
constexpr unsigned kChannels = 2;
constexpr double kSeconds = 10.0;

const std::vector<float>& programme()
{
    static const std::vector<float> pcm = [] {
        std::vector<float> v(size_t(kRate * kSeconds) * kChannels);
        // The fixed seed repeats the same noise on every run, so timings stay comparable.
        std::mt19937 generator(7);
        std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
        const double pi = std::acos(-1.0);
        for (size_t i = 0; i < v.size() / 2; ++i) {
            // The peaks stay below full scale: at most 0.3 + 0.1 = 0.4 on the left and 0.21 + 0.1
            // = 0.31 on the right.
            const float tone = float(0.3 * std::sin(2 * pi * 440.0 * double(i) / kRate));
            v[2 * i] = tone + noise(generator);
            v[2 * i + 1] = 0.7f * tone + noise(generator);
        }
        return v;
    }();
    return pcm;
}

struct profile {
    uint32_t objectType, bitRate, channelMode;
};

// The first benchmark argument picks the row. Object type 2 is AAC-LC, 5 is HE-AAC and 29 is
// HE-AAC v2.
const profile kProfiles[] = {{2, 128000, 2}, {5, 64000, 2}, {29, 32000, 64}};

// The rate flag divides by the measured time: 50 iterations in 2 s give 500 / 2 = 250.
void setRealtime(benchmark::State& state)
{
    state.counters["realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The whole programme through the layer, in whole calls (range 1 = 0) or in the uneven
// pieces 1000, 777, 4096 (range 1 = 1), then the drain.
void layerEncode(benchmark::State& state)
{
    const profile& p = kProfiles[state.range(0)];
    const bool uneven = state.range(1) != 0;
    const std::vector<float>& pcm = programme();
    const MPEG4ENC_CONFIG config{p.objectType, p.bitRate, 0, 2, p.channelMode, kRate, 2, 0, 1024, 0};
    std::vector<uint8_t> out(65535);
    const size_t pieces[] = {1000, 777, 4096};
    for (auto _ : state) {
        MPEG4ENC_HANDLE h = nullptr;
        MPEG4ENC_INFO info{};
        if (MPEG4ENC_Configure(&h, &config) != MPEG4ENC_OK || MPEG4ENC_Open(&h, &info) != MPEG4ENC_OK)
            throw std::runtime_error("the encoder does not open");
        // perCall goes by address into every call, so what the layer writes there sets the size of
        // the next whole piece.
        uint32_t perCall = info.nSamplesIn, consumed = 0, bytes = 0;
        size_t total = 0;
        for (size_t pos = 0, call = 0; pos < pcm.size(); ++call) {
            const size_t piece = uneven ? pieces[call % 3] : perCall;
            // The last piece is cut to what is left. Uneven feeding takes 150 rounds of 5873
            // values, 880950 of 882000, then 1000 and a final 50.
            const uint32_t n = uint32_t(std::min(piece, pcm.size() - pos));
            MPEG4ENC_Encode(h, pcm.data() + pos, n, &consumed, &perCall, out.data(), 65535, &bytes, nullptr);
            total += bytes;
            pos += n;
        }
        // Null input asks for what the encoder still holds. At least one such call is made,
        // whatever the last feeding call returned, and the first one without output ends the
        // drain.
        do {
            MPEG4ENC_Encode(h, nullptr, 0, &consumed, &perCall, out.data(), 65535, &bytes, nullptr);
            total += bytes;
        } while (bytes > 0);
        benchmark::DoNotOptimize(total);
        MPEG4ENC_Close(&h);
    }
    setRealtime(state);
}
BENCHMARK(layerEncode)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"profile", "uneven"})->Unit(benchmark::kMillisecond);

// The same programme, already 16-bit, straight into the codec library in whole frames.
void bareCodec(benchmark::State& state)
{
    const profile& p = kProfiles[state.range(0)];
    const std::vector<float>& pcm = programme();
    std::vector<INT_PCM> samples(pcm.size());
    // Converted before the timed loop, so the codec's time holds no conversion.
    floatToPcm16(pcm.data(), pcm.size(), samples.data());
    std::vector<uint8_t> out(65535);
    for (auto _ : state) {
        HANDLE_AACENCODER h = nullptr;
        aacEncOpen(&h, 0, kChannels);
        aacEncoder_SetParam(h, AACENC_AOT, p.objectType);
        aacEncoder_SetParam(h, AACENC_SAMPLERATE, kRate);
        aacEncoder_SetParam(h, AACENC_CHANNELMODE, MODE_2);
        aacEncoder_SetParam(h, AACENC_CHANNELORDER, 1);
        aacEncoder_SetParam(h, AACENC_BITRATEMODE, 0);
        aacEncoder_SetParam(h, AACENC_TRANSMUX, TT_MP4_ADTS);
        aacEncoder_SetParam(h, AACENC_AFTERBURNER, 1);
        aacEncoder_SetParam(h, AACENC_BITRATE, p.bitRate);
        // With null arguments this call encodes nothing; it makes the codec apply the parameters
        // set above and reports whether it accepts them. aacEncInfo must come after it, because
        // the frame length depends on those settings.
        if (aacEncEncode(h, nullptr, nullptr, nullptr, nullptr) != AACENC_OK)
            throw std::runtime_error("the codec does not open");
        AACENC_InfoStruct info{};
        aacEncInfo(h, &info);
        // frameLength counts samples per channel, so 1024 becomes 2048 interleaved values.
        const size_t frame = size_t(info.frameLength) * kChannels;
        size_t total = 0;
        for (size_t pos = 0; pos + frame <= samples.size(); pos += frame) {
            void* inBufs[] = {samples.data() + pos};
            // Buffer sizes are in bytes while numInSamples counts values over both channels: 2048
            // values are 4096 bytes.
            INT inIds[] = {IN_AUDIO_DATA}, inSizes[] = {INT(frame * sizeof(INT_PCM))}, inEl[] = {sizeof(INT_PCM)};
            void* outBufs[] = {out.data()};
            INT outIds[] = {OUT_BITSTREAM_DATA}, outSizes[] = {INT(out.size())}, outEl[] = {1};
            AACENC_BufDesc inDesc = {1, inBufs, inIds, inSizes, inEl};
            AACENC_BufDesc outDesc = {1, outBufs, outIds, outSizes, outEl};
            AACENC_InArgs inArgs{};
            inArgs.numInSamples = INT(frame);
            AACENC_OutArgs outArgs{};
            aacEncEncode(h, &inDesc, &outDesc, &inArgs, &outArgs);
            total += size_t(outArgs.numOutBytes);
        }
        benchmark::DoNotOptimize(total);
        aacEncClose(&h);
    }
    setRealtime(state);
}
BENCHMARK(bareCodec)->DenseRange(0, 2)->ArgName("profile")->Unit(benchmark::kMillisecond);

// The conversion alone, one HE-AAC v2 call (2048 stereo sample pairs) at a time.
void conversion(benchmark::State& state)
{
    const std::vector<float>& pcm = programme();
    const size_t call = 4096;
    std::vector<int16_t> out(call);
    size_t pos = 0;
    for (auto _ : state) {
        floatToPcm16(pcm.data() + pos, call, out.data());
        benchmark::DoNotOptimize(out.data());
        // Goes back to the start when another full call would run past the end. Starts run from 0
        // to 876544, which makes 215 different blocks.
        pos = pos + 2 * call <= pcm.size() ? pos + call : 0;
    }
    // Items are single values, two for each stereo pair.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(call));
}
BENCHMARK(conversion);

}  // namespace
