#pragma once
// The command-line words after the program name, in their order.

#include <vector>

#include "base/text/unicode/uniString.h"

using argumentList = std::vector<uniString::utf8>;
