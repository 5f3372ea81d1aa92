/*
 * Expands a few stored kernel rows into the full coefficient table. Phases 0 to 63 are filled by
 * straight-line interpolation between neighbouring anchors, then mirrored into phases 64 to 127.
 */
#include "audio/pcm/interpolationTable.h"

#include <array>

namespace {

using row_t = interpolationRow;
using table_t = std::array<interpolationRow, interpolationPhases>;

struct anchor {
    int phase;
    row_t row;
};

// Rows of the low-pass kernel at a few phases of the first half. The rows between them change smoothly
// and are interpolated linearly; the second half mirrors the first.
constexpr anchor anchors[] = {
    {0, {3855, 25256, 3999, -343}},  {1, {3714, 25250, 4145, -352}},    {16, {1897, 24591, 6630, -498}},
    {31, {627, 22926, 9594, -633}},  {32, {561, 22783, 9805, -640}},    {48, {-234, 20050, 13332, -706}},
    {63, {-599, 16926, 16706, -613}},
};

// Half the divisor is added to the magnitude because integer division cuts toward zero: phase 2,
// tap 3 gives -5426 / 15, which becomes -362 and not -361.
constexpr int32_t lerpRounded(int32_t a, int32_t b, int num, int den)
{
    const int64_t scaled = static_cast<int64_t>(a) * (den - num) + static_cast<int64_t>(b) * num;
    return static_cast<int32_t>(scaled >= 0 ? (scaled + den / 2) / den : -((-scaled + den / 2) / den));
}

constexpr table_t buildTable()
{
    table_t t{};
    constexpr int anchorCount = sizeof(anchors) / sizeof(anchors[0]);
    for (int a = 0; a + 1 < anchorCount; ++a) {
        const anchor& lo = anchors[a];
        const anchor& hi = anchors[a + 1];
        const int span = hi.phase - lo.phase;
        // The upper end is included, or the last anchor, phase 63, would stay zero.
        for (int p = lo.phase; p <= hi.phase; ++p)
            for (int k = 0; k < interpolationTaps; ++k) t[p][k] = lerpRounded(lo.row[k], hi.row[k], p - lo.phase, span);
    }
    // Needs the first half complete: row 64 becomes row 63 reversed, {-613, 16706, 16926, -599}.
    for (int p = 0; p < interpolationPhases / 2; ++p)
        for (int k = 0; k < interpolationTaps; ++k) t[interpolationPhases - 1 - p][interpolationTaps - 1 - k] = t[p][k];
    return t;
}

} // namespace

const std::array<interpolationRow, interpolationPhases> interpolationTable = buildTable();
