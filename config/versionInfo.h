#pragma once
// The program's version and service name, built once on first use.

#include <string>

#include "base/text/unicode/uniString.h"

const uniString::utf8& versionString();
const uniString::utf8& serviceName();
// the day this program was built, as the compiler writes it ("Dec 27 2026", a blank before a one-digit day)
std::string buildDate();
