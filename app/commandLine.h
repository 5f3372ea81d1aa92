#pragma once
// What the program prints for --help and --version.

#include "base/service/processEntry.h"

commandLineTexts vandrelCommandLine();
