#include "programming/dj/banDuration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// strtoll over one field; a field strtoll cannot read at all is 0
long long fieldValue(const std::string& field) {
    return std::strtoll(field.c_str(), nullptr, 10);
}

} // namespace

int32_t parseBanDuration(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }

    static const long long unitSeconds[] = {3600, 60, 1};
    // wide enough that no field of strtoll's range can overflow the sum
    __int128 total = 0;
    for (long long unit : unitSeconds) {
        if (at > text.size()) break;
        const std::size_t end = std::min(text.find(':', at), text.size());
        total += static_cast<__int128>(fieldValue(text.substr(at, end - at))) * unit;
        at = end + 1;
    }
    if (negative) total = -total;
    total = std::max<__int128>(-kBanDurationLimitSeconds, std::min<__int128>(kBanDurationLimitSeconds, total));
    return static_cast<int32_t>(total);
}
