// Heap bytes per entry of a main list ("bytes_per_entry"), and at the height of a reload that swaps
// the list for a fresh read of its file ("swap_bytes_per_entry"), with the default options. The list
// names one file of a 61-byte path on every line, so the path's share is the same in every run.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "programming/playlists/playlistMgr.h"

namespace {

std::size_t heldHeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

class listFixture {
public:
    explicit listFixture(int entries)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-playlist-bench-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        m_folder = pattern;
        const std::string track = m_folder + "/music/Some Artist Name/Some Album/01 - A Track.mp3";
        std::filesystem::create_directories(std::filesystem::path(track).parent_path());
        std::ofstream(track).flush();
        m_list = m_folder + "/main.lst";
        std::ofstream list(m_list);
        for (int i = 0; i < entries; ++i)
            list << track << '\n';
    }
    ~listFixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    listFixture(const listFixture&) = delete;
    listFixture& operator=(const listFixture&) = delete;

    const std::string& list() const { return m_list; }

private:
    std::string m_folder;
    std::string m_list;
};

void mainListHeapCost(benchmark::State& state)
{
    const int entries = static_cast<int>(state.range(0));
    const listFixture fixture(entries);
    std::size_t held = 0;
    std::size_t swapPeak = 0;
    for (auto _ : state) {
        const std::size_t before = heldHeapBytes();
        std::size_t peak = 0;
        std::size_t draws = 0;
        {
            // the shuffle draws while the old and the new list are both held
            playlistMgr manager(
                [&] {
                    if (++draws % 1000 == 0)
                        peak = std::max(peak, heldHeapBytes());
                    return std::rand();
                },
                [](int32_t) {});
            manager.loadMainPlaylist(fixture.list(), "", "");
            benchmark::DoNotOptimize(manager.getNextFile());
            held = heldHeapBytes() - before;
            peak = 0;
            playlistReloadRequest = 1;
            benchmark::DoNotOptimize(manager.getNextFile());
            swapPeak = peak > before ? peak - before : 0;
        }
    }
    state.counters["bytes_per_entry"] = static_cast<double>(held) / entries;
    state.counters["swap_bytes_per_entry"] = static_cast<double>(swapPeak) / entries;
}

} // namespace

BENCHMARK(mainListHeapCost)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
