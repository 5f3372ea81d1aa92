#include "platform/common/floatToPcm16.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

int16_t onePcm16(float v)
{
    if (!(v == v))  // NaN
        return 0;
    const float scaled = v * 32768.0f;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return int16_t(std::lrint(scaled));
}

}  // namespace

void floatToPcm16(const float* in, size_t count, int16_t* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Eight values at a time. The conversion rounds in the current rounding mode just as
    // lrint does, so both paths give the same samples.
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    auto convert4 = [&](const float* p) {
        __m128 v = _mm_loadu_ps(p);
        v = _mm_and_ps(v, _mm_cmpeq_ps(v, v));  // NaN to 0
        v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(v, scale), low), high);
        return _mm_cvtps_epi32(v);
    };
    for (; i + 8 <= count; i += 8) {
        const __m128i packed = _mm_packs_epi32(convert4(in + i), convert4(in + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    for (; i < count; ++i)
        out[i] = onePcm16(in[i]);
}
