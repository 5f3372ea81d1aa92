/*
 * Formats printf-style arguments into a stack buffer, wraps the text in a record and posts it to
 * the process logger. The public functions differ only in the record builder they pass to
 * postFormatted.
 */
#include "base/logging/logPrintf.h"

#include <cstdio>

#include "base/logging/logger.h"

namespace Wexo_logger {

uniString::utf8 formatPrintfText(const char* format, std::va_list arguments) {
    char buffer[1024];
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    // A negative length is a formatting error; the caller then posts a record with an empty text.
    if (length < 0) return uniString::utf8();
    // vsnprintf returns the length the whole text needed, not what was stored: for 2000 characters
    // the buffer holds 1023 and the terminator, so 1023 are kept.
    const std::size_t kept = static_cast<std::size_t>(length) < sizeof(buffer) ? static_cast<std::size_t>(length)
                                                                                : sizeof(buffer) - 1;
    return uniString::utf8(buffer, kept);
}

} // namespace Wexo_logger

namespace {

void postFormatted(Wexo_logger::message (*build)(const uniString::utf8&), const char* format, std::va_list arguments) {
    gLogger->post(build(Wexo_logger::formatPrintfText(format, arguments)));
}

} // namespace

void logPrintfError(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    postFormatted(&Wexo_logger::errorMessage, format, arguments);
    va_end(arguments);
}

void logPrintfWarning(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    postFormatted(&Wexo_logger::warningMessage, format, arguments);
    va_end(arguments);
}

void logPrintfInfo(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    postFormatted(&Wexo_logger::infoMessage, format, arguments);
    va_end(arguments);
}
