/*
 * Turns a kick's duration text into seconds.
 */
#include "admin/api/kickLength.h"

#include <algorithm>

#include "admin/api/apiFields.h"
#include "base/util/textHelpers.h"

int32_t kickLengthSeconds(const std::string& duration) {
    const std::string text = duration.empty() ? std::string("00:15:00") : duration;
    int64_t parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t colon = text.find(':', at);
        parts[i] = numberOf(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        // Short texts fill from the hours: "2" is 7200 seconds, "1:30" is 5400.
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    const int64_t tenYears = 10LL * 365 * 24 * 3600;
    // Ten years is 315360000 seconds, so the clamped value fits 32 bits.
    return static_cast<int32_t>(std::clamp(parts[0] * 3600 + parts[1] * 60 + parts[2], -tenYears, tenYears));
}
