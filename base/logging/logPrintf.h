#pragma once
// printf-style logging: the text is formatted into 1024 bytes (a longer one is cut to 1023)
// and posted as one record.

#include <cstdarg>

#include "base/text/unicode/uniString.h"

namespace Wexo_logger {
uniString::utf8 formatPrintfText(const char* format, std::va_list arguments);
}

void logPrintfError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logPrintfWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logPrintfInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
