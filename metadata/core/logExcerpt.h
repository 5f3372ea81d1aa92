#pragma once
// Outside values in log lines are cut so that one huge tag value (a picture's base64, a
// damaged frame) cannot flood the log; the stored value stays whole.

#include <cstddef>

#include "base/text/unicode/uniString.h"

constexpr std::size_t kLogExcerptBytes = 200;

// at most kLogExcerptBytes bytes, never ending inside a UTF-8 sequence
uniString::utf8 logExcerpt(const uniString::utf8& text);
