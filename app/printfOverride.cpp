// The program's printf: what code in the program prints (the MP3 encoder kit's console output, a
// listening socket's bind error) becomes one information line of the log instead.
// Linked into the vandrel executable only.

#include <cstdarg>

#include "app/mainLog.h"
#include "base/logging/logPrintf.h"

extern "C" int printf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const uniString::utf8 text = Wexo_logger::formatPrintfText(format, arguments);
    va_end(arguments);
    mainLog().info(text.toStdString());
    return static_cast<int>(text.size());
}
