#pragma once
// Settings that size buffers, name ports or scale the clock are held to a stated range wherever they
// enter: the file readers and the changes by name refuse a value outside it.

#include <cstdint>
#include <string>

#include "base/text/unicode/uniString.h"

struct valueRange {
    int64_t lowest;
    int64_t highest;

    // the range of an option of the main file (lower-case key), or nullptr when it takes any value
    static const valueRange* ofOption(const std::string& key);
    // the same for a key of the inherited server file
    static const valueRange* ofServerOption(const std::string& key);

    // the number is read as the loaders read it (the leading integer) but before it is cut to the
    // option's width, so that 70000 is not taken for the port 4464
    bool holds(const uniString::utf8& value) const;
    // "KEY must be LOW to HIGH, not VALUE" (the value escaped for a log line)
    std::string refusal(const std::string& key, const uniString::utf8& value) const;
};
