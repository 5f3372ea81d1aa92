#include "config/valueRange.h"

#include <cstdlib>
#include <map>

#include "base/text/outside/outsideText.h"

namespace {

// a cross-fade line is xfade x rate x channels x 2 bytes, and a version-1 sender also uses serverport + 1
const std::map<std::string, valueRange> kOptionRanges = {
    {"samplerate", {8000, 96000}},
    {"capturesamplerate", {8000, 96000}},
    {"bitrate", {8000, 512000}},
    {"xfade", {0, 30}},
    {"serverport", {1, 65534}},
    // 0 leaves the DJ servers closed
    {"djport", {0, 65534}},
    // 0 leaves each of these servers closed
    {"djport2", {0, 65535}},
    {"adminport", {0, 65535}},
    {"flashpolicyserverport", {0, 65535}},
    // the millisecond clock is multiplied unsigned and must not wrap
    {"timemultiplier", {1, 1000}},
};

const std::map<std::string, valueRange> kServerOptionRanges = {
    // becomes serverport of every derived endpoint
    {"portbase", {1, 65534}},
};

const valueRange* find(const std::map<std::string, valueRange>& table, const std::string& key)
{
    auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

} // namespace

const valueRange* valueRange::ofOption(const std::string& key)
{
    return find(kOptionRanges, key);
}

const valueRange* valueRange::ofServerOption(const std::string& key)
{
    return find(kServerOptionRanges, key);
}

bool valueRange::holds(const uniString::utf8& value) const
{
    // strtoll saturates, so a number beyond 64 bits is outside as well
    const long long number = std::strtoll(value.charPtr(), nullptr, 10);
    return number >= lowest && number <= highest;
}

std::string valueRange::refusal(const std::string& key, const uniString::utf8& value) const
{
    return key + " must be " + std::to_string(lowest) + " to " + std::to_string(highest) + ", not " +
           logEscape(value.toStdString(), 64);
}
