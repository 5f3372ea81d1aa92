#pragma once
// The older names of the shared test helpers, for the tests that still include this header.
// New tests include tests/support/ directly.

#include <unistd.h>

#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/tempFolder.h"
#include "tests/support/waitUntil.h"

using testSupport::tempFolder;
using testSupport::waitUntil;

inline std::string readWholeFile(const std::string& path) { return testSupport::readFile(path); }
inline void writeWholeFile(const std::string& path, const std::string& text) { testSupport::writeFile(path, text); }
