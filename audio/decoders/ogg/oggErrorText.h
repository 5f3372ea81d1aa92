#pragma once
// The texts of vorbisfile's open and read error codes; one table for the whole program, never
// changed after start-up, so every thread may read it.

#include <string>

// empty for a code the table does not hold
const std::string& oggErrorText(int code);
