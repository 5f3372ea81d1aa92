#include "admin/vu/vuMeter.h"

#include <cmath>
#include <cstdlib>

namespace {

// 0 to 102 on the meter's scale; 29491.2 (90 % of full scale) is 100
int levelOf(uint64_t mean) {
    if (mean == 0) return 0;
    const double v = (10.0 * std::log(static_cast<double>(mean) / 29491.2) + 40.0) * 100.0 / 40.0;
    return v < 0 ? 0 : static_cast<int>(v);
}

} // namespace

void computeLevels(int, int channels, const int16_t* samples, uint64_t sampleCount, int& left, int& right) {
    left = 0;
    right = 0;
    if (sampleCount == 0 || samples == nullptr) return;
    if (channels == 1) {
        uint64_t sum = 0;
        for (uint64_t i = 0; i < sampleCount; ++i) sum += static_cast<uint64_t>(std::abs(int(samples[i])));
        left = levelOf(sum / sampleCount);
        return;
    }
    // a lone last sample has no partner and is left out; a block without a whole pair shows silence
    const uint64_t pairs = sampleCount / 2;
    if (pairs == 0) return;
    uint64_t sumLeft = 0;
    uint64_t sumRight = 0;
    for (uint64_t i = 0; i < pairs; ++i) {
        sumLeft += static_cast<uint64_t>(std::abs(int(samples[2 * i])));
        sumRight += static_cast<uint64_t>(std::abs(int(samples[2 * i + 1])));
    }
    left = levelOf(sumLeft / pairs);
    right = levelOf(sumRight / pairs);
}
