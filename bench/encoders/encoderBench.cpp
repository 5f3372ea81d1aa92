// One minute of 44.1 kHz stereo handed to the distributor as one block and encoded by an endpoint
// encoder on its thread, against the same encoding done by the bare codec library on the benchmark's
// thread. Counters: speed as a multiple of real time (audio seconds per wall-clock second), the CPU
// seconds of the encoding thread alone (CLOCK_THREAD_CPUTIME_ID) and the extra CPU time of the framework.

#include <benchmark/benchmark.h>

#include <fdk-aac/aacenc_lib.h>
#include <lame/lame.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "audio/encoders/aac/aacenc.h"
#include "audio/encoders/framework/encoderLog.h"
#include "audio/encoders/framework/specific_encoder.h"
#include "audio/encoders/mp3/mp3enc.h"
#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/pcmLog.h"
#include "base/util/stopFlag.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kSeconds = 60.0;

// Built on the first call and shared by both sides, which ask for it before they start their
// clocks. The samples are interleaved, left before right, and the fixed seed repeats the same
// noise in each process.
const std::vector<int16_t>& minuteOfAudio()
{
    static const std::vector<int16_t> pcm = [] {
        // 44100 * 60 * 2 = 5292000 samples.
        std::vector<int16_t> v(size_t(kRate * kSeconds) * kChannels);
        std::mt19937 generator(11);
        std::uniform_int_distribution<int> noise(-3000, 3000);
        const double pi = std::acos(-1.0);
        for (size_t i = 0; i < v.size() / 2; ++i) {
            const double tone = 9000 * std::sin(2 * pi * 440.0 * double(i) / kRate);
            // The sum stays within 9000 + 3000 = 12000 either way, so the cast to int16_t loses no
            // range.
            v[2 * i] = int16_t(tone + noise(generator));
            // A weaker tone with noise of its own makes the channels differ, so the stereo coding
            // has real work to do.
            v[2 * i + 1] = int16_t(tone * 0.7 + noise(generator));
        }
        return v;
    }();
    return pcm;
}

// Counts the calling thread only, so it must be called on the thread that is being measured.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The encoder with its thread's CPU time taken as the body ends.
template <class T>
class timed : public T {
public:
    template <class... Args>
    explicit timed(double* cpuSeconds, Args... args) : T(args...), m_cpuSeconds(cpuSeconds)
    {
    }
    // Stores the total CPU time of the calling thread, with no start value subtracted, so the body
    // should run on a thread of its own.
    int operator()()
    {
        const int result = T::operator()();
        *m_cpuSeconds = threadCpuSeconds();
        return result;
    }

private:
    // Not owned. The target must outlive the thread's run; encoderThread passes a field of m,
    // which is declared before the encoder.
    double* m_cpuSeconds;
};

// The times of one run, or in compare their sums over the runs.
struct measured {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// Runs one encoding through the framework: a local distributor is published through the global
// pointer, the encoder thread starts, the whole minute goes in as one block, and once it is
// consumed the thread is stopped and joined. The stop flag and the pointer are process-wide, so
// two calls must not overlap.
template <class Encoder, class... Args>
measured encoderThread(Args... args)
{
    const auto& pcm = minuteOfAudio();
    // An earlier run leaves the flag set when it ends, so it has to be cleared before a new
    // encoder thread starts.
    setStopRequested(false);
    decodedDataDistributor distributor;
    gDecodedDataDistributor = &distributor;
    measured m;
    // Written by the sender thread alone and read after its join, so it needs no atomic.
    uint64_t bytes = 0;
    {
        specific_encoder<timed<Encoder>> encoder(&m.cpuSeconds, true, args...);
        std::atomic<bool> done{false};
        // Empties the output ring while the encoder fills it.
        std::thread sender([&] {
            std::vector<uint8_t> piece(65536);
            while (!done) {
                const uint32_t n = encoder.outputRing().read(piece.data(), uint32_t(piece.size()));
                bytes += n;
                // The pause on an empty ring keeps this thread from spinning beside the encoder it
                // accompanies.
                if (!n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The clock starts after the encoder is constructed, so its construction is left out,
        // while the start and the join of its thread are counted.
        const auto start = std::chrono::steady_clock::now();
        encoder.startThread();
        // The last argument is in bytes, two for each sample.
        distributor.setDecodedData(kRate, kChannels, pcm.data(), pcm.size() * 2);
        distributor.waitAllConsumed();
        // Comes after the wait, so that the stop does not cut off audio still to be consumed.
        setStopRequested(true);
        encoder.joinThread();
        m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The sender loops until this is set; joining it first would never return.
        done = true;
        sender.join();
    }
    benchmark::DoNotOptimize(bytes);
    // Cleared while the distributor still exists, and after the inner scope has destroyed the
    // encoder.
    gDecodedDataDistributor = nullptr;
    return m;
}

// libfdk-aac alone, set up as the AAC layer sets it up, fed whole frames of 16-bit samples.
measured bareAac(UINT objectType, UINT bitRate)
{
    const auto& pcm = minuteOfAudio();
    std::vector<uint8_t> out(20480);
    measured m;
    {
        // Both clocks start before the library is opened and are read after it is closed, so setup
        // and teardown count.
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        HANDLE_AACENCODER h = nullptr;
        aacEncOpen(&h, 0, kChannels);
        aacEncoder_SetParam(h, AACENC_AOT, objectType);
        aacEncoder_SetParam(h, AACENC_SAMPLERATE, kRate);
        aacEncoder_SetParam(h, AACENC_CHANNELMODE, MODE_2);
        aacEncoder_SetParam(h, AACENC_CHANNELORDER, 1);
        aacEncoder_SetParam(h, AACENC_BITRATEMODE, 0);
        aacEncoder_SetParam(h, AACENC_TRANSMUX, TT_MP4_ADTS);
        aacEncoder_SetParam(h, AACENC_SIGNALING_MODE, 0);
        aacEncoder_SetParam(h, AACENC_AFTERBURNER, 1);
        aacEncoder_SetParam(h, AACENC_BITRATE, bitRate);
        // The call with null arguments makes the library apply the parameters, so that aacEncInfo
        // can report the frame length that results from them.
        aacEncEncode(h, nullptr, nullptr, nullptr, nullptr);
        AACENC_InfoStruct info{};
        aacEncInfo(h, &info);
        // Counts the samples of both channels: a frame length of 1024 gives 2048 samples, or 4096
        // bytes in inSize.
        const int perCall = int(info.frameLength) * kChannels;
        uint64_t bytes = 0;
        // Ends before a piece shorter than a frame. With 2048 samples per call the minute makes
        // 2583 calls and leaves 2016 samples out.
        for (size_t pos = 0; pos + size_t(perCall) <= pcm.size(); pos += size_t(perCall)) {
            void* inBuf[] = {const_cast<int16_t*>(pcm.data() + pos)};
            INT inId[] = {IN_AUDIO_DATA}, inSize[] = {INT(perCall * 2)}, inEl[] = {2};
            void* outBuf[] = {out.data()};
            INT outId[] = {OUT_BITSTREAM_DATA}, outSize[] = {INT(out.size())}, outEl[] = {1};
            AACENC_BufDesc inDesc = {1, inBuf, inId, inSize, inEl};
            AACENC_BufDesc outDesc = {1, outBuf, outId, outSize, outEl};
            AACENC_InArgs inArgs{};
            inArgs.numInSamples = perCall;
            AACENC_OutArgs outArgs{};
            aacEncEncode(h, &inDesc, &outDesc, &inArgs, &outArgs);
            bytes += uint64_t(outArgs.numOutBytes);
        }
        aacEncClose(&h);
        m.cpuSeconds = threadCpuSeconds() - cpuStart;
        m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(bytes);
    }
    return m;
}

// LAME alone, set up as the MP3 layer sets it up (standard quality), fed refills of 16-bit samples.
measured bareMp3(int bitRate)
{
    const auto& pcm = minuteOfAudio();
    // LAME's worst case for one call is 1.25 bytes per frame plus 7200, here 20480 + 7200 = 27680
    // bytes.
    std::vector<uint8_t> out(7200 + 16384 * 5 / 4);
    measured m;
    {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        lame_t lame = lame_init();
        lame_set_in_samplerate(lame, kRate);
        lame_set_out_samplerate(lame, kRate);
        lame_set_num_channels(lame, kChannels);
        lame_set_mode(lame, JOINT_STEREO);
        lame_set_VBR(lame, vbr_off);
        // LAME takes kilobits per second, so 128000 becomes 128.
        lame_set_brate(lame, bitRate / 1000);
        lame_set_quality(lame, 5);
        lame_set_bWriteVbrTag(lame, 0);
        lame_init_params(lame);
        uint64_t bytes = 0;
        const size_t frames = 16384;
        for (size_t pos = 0; pos < pcm.size(); pos += frames * kChannels) {
            // LAME counts samples per channel. The minute has 2646000 of them, which makes 161
            // full refills and a last one of 8176.
            const int n = int(std::min(frames, (pcm.size() - pos) / kChannels));
            bytes += uint64_t(lame_encode_buffer_interleaved(lame, const_cast<int16_t*>(pcm.data() + pos), n,
                                                             out.data(), int(out.size())));
        }
        lame_close(lame);
        m.cpuSeconds = threadCpuSeconds() - cpuStart;
        m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(bytes);
    }
    return m;
}

// Every iteration runs both, one after the other, so that a change of the machine's load hits both.
template <class Framework, class Bare>
void compare(benchmark::State& state, Framework framework, Bare bare)
{
    // Both logs get a hook that does nothing, before the first run.
    encoderLog().setHook([](char, const std::string&) {});
    pcmLog().setHook([](char, const std::string&) {});
    measured ours, theirs;
    int runs = 0;
    for (auto _ : state) {
        const measured a = framework();
        const measured b = bare();
        ours.wallSeconds += a.wallSeconds;
        ours.cpuSeconds += a.cpuSeconds;
        theirs.wallSeconds += b.wallSeconds;
        theirs.cpuSeconds += b.cpuSeconds;
        // Leaves the bare run out of the iteration time, although it takes place inside the same
        // iteration.
        state.SetIterationTime(a.wallSeconds);
        ++runs;
    }
    // Four runs encoded in 3 seconds altogether give 60 * 4 / 3 = 80.
    state.counters["thread_xRealTime"] = kSeconds * runs / ours.wallSeconds;
    state.counters["bare_xRealTime"] = kSeconds * runs / theirs.wallSeconds;
    state.counters["thread_cpu_s"] = ours.cpuSeconds / runs;
    state.counters["bare_cpu_s"] = theirs.cpuSeconds / runs;
    // Relative to the bare codec: 1.1 seconds against 1.0 give 10, and a negative value means that
    // the framework's thread used less.
    state.counters["extra_cpu_pct"] = 100.0 * (ours.cpuSeconds - theirs.cpuSeconds) / theirs.cpuSeconds;
}

// 2 is the MPEG-4 object type of AAC LC. The framework side is given only rate, channels and bit
// rate, so the object type has to match what the encoder chooses for them.
void BM_aac_lc_128k(benchmark::State& s)
{
    compare(s, [] { return encoderThread<aacenc>(uint32_t(kRate), uint32_t(kChannels), 128000u); },
            [] { return bareAac(2, 128000); });
}
// 5 is the object type of spectral band replication, used by HE-AAC.
void BM_aac_he_64k(benchmark::State& s)
{
    compare(s, [] { return encoderThread<aacenc>(uint32_t(kRate), uint32_t(kChannels), 64000u); },
            [] { return bareAac(5, 64000); });
}
// 29 is the object type of parametric stereo, used by HE-AAC v2.
void BM_aac_hev2_32k(benchmark::State& s)
{
    compare(s, [] { return encoderThread<aacenc>(uint32_t(kRate), uint32_t(kChannels), 32000u); },
            [] { return bareAac(29, 32000); });
}
// The casts and suffixes settle the argument types, which encoderThread deduces and hands on to
// the encoder.
void BM_mp3_128k(benchmark::State& s)
{
    compare(s, [] { return encoderThread<mp3enc>(uint32_t(kRate), uint32_t(kChannels), 128000u, 0u, 0u); },
            [] { return bareMp3(128000); });
}

} // namespace

// manual time: the wall-clock time of the encoder thread's run
BENCHMARK(BM_aac_lc_128k)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
// The count is fixed, so each counter rests on four pairs of runs.
BENCHMARK(BM_aac_he_64k)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_aac_hev2_32k)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mp3_128k)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
