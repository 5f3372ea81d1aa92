#include "audio/capture/systemErrorText.h"

#include <string.h>

std::string systemErrorText(int errorNumber) {
    char buffer[1024] = {0};
    // the GNU form: it may hand back a static text instead of filling the buffer
    const char* text = strerror_r(errorNumber, buffer, sizeof(buffer));
    if (text == nullptr || *text == '\0') return "error " + std::to_string(errorNumber);
    return text;
}
