#pragma once
// The system's text for an error number, as capture's error lines give it.

#include <string>

std::string systemErrorText(int errorNumber);
