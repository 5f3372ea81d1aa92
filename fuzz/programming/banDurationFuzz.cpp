// The ban length an operator sends with a kick: any bytes give a ban within ten years either way.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "programming/dj/banDuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int32_t seconds = parseBanDuration(std::string(reinterpret_cast<const char*>(data), size));
    if (seconds > kBanDurationLimitSeconds || seconds < -kBanDurationLimitSeconds) std::abort();
    return 0;
}
