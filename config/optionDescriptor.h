#pragma once
// What the configuration knows of one option: its conversions, its instances, its default, its reset,
// its change notification and two flags. Loaders, options by name and the writer reach options only through it.

#include <cstdint>
#include <functional>

#include "base/text/unicode/uniString.h"

class config;

struct optionDescriptor {
    using assignFn = std::function<void(config&, uint64_t, const uniString::utf8&)>;
    using valueToStringFn = std::function<uniString::utf8(const config&, uint64_t)>;
    using countFn = std::function<uint64_t(const config&)>;
    using isMultiFn = std::function<bool(const config&)>;
    using defaultFn = std::function<uniString::utf8(const config&)>;
    using resetFn = std::function<void(config&)>;
    using notifyFn = void (*)();

    assignFn assignFromString;
    valueToStringFn valueToString;
    countFn instanceCount;
    isMultiFn isMultiInstance;
    defaultFn defaultAsString;
    resetFn reset;
    notifyFn onChange = nullptr;
    // 1: a change by name is held in the pending changes until the next start
    int32_t restartRequired = 1;
    // 0 standard (reachable by name), 1 endpoints and server file, 2 playlists, DJs, capture, time multiplier
    int32_t group = 2;

    optionDescriptor() = default;
    optionDescriptor(assignFn assign, valueToStringFn toText, notifyFn notify, countFn count, isMultiFn multi,
                     defaultFn defaultText, resetFn resetter, int32_t restart, int32_t optionGroup)
        : assignFromString(std::move(assign)), valueToString(std::move(toText)), instanceCount(std::move(count)),
          isMultiInstance(std::move(multi)), defaultAsString(std::move(defaultText)), reset(std::move(resetter)),
          onChange(notify), restartRequired(restart), group(optionGroup)
    {
    }
};
