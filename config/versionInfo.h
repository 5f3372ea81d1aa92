#pragma once
// The program's version and service name, built once on first use.

#include "base/text/unicode/uniString.h"

const uniString::utf8& versionString();
const uniString::utf8& serviceName();
