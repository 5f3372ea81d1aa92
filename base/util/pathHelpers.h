#pragma once
// Pieces of paths, taken byte-wise.

#include <string>

#include "base/text/unicode/uniString.h"

// the text after the last '/', the whole path when there is none
uniString::utf8 fileNameOf(const uniString::utf8& path);
std::string fileNameOf(const std::string& path);

// the text after the last '.' anywhere in the path, without the dot; empty when there is none
uniString::utf8 fileExtension(const uniString::utf8& path);
std::string fileExtension(const std::string& path);

// every backslash becomes '/'; true when at least one was replaced
bool normalizePathSeparators(uniString::utf8& path);
bool normalizePathSeparators(std::string& path);
