/*
 * Builds log records and turns them into text lines. The timestamp is taken when a record is
 * constructed, normally on the posting thread, so a line shows when something was reported and not
 * when the logger thread got round to writing it.
 */
#include "base/logging/message.h"

#include <time.h>

namespace Wexo_logger {

namespace {

uniString::utf8 localTimestamp() {
    const time_t now = time(nullptr);
    struct tm local {};
    char buffer[255] = {0};
    // Records are built on any thread, hence localtime_r with a local result instead of
    // localtime's shared one. If it fails, the zeroed buffer yields an empty timestamp.
    if (localtime_r(&now, &local) != nullptr) strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
    return uniString::utf8(buffer);
}

message withText(std::uint32_t type, const uniString::utf8& text) {
    message m(type);
    m.setField("msg", text);
    return m;
}

} // namespace

message::message(std::uint32_t type) : m_type(type), m_timestamp(localTimestamp()) {}

message::message(std::uint32_t type, const uniString::utf8& timestamp) : m_type(type), m_timestamp(timestamp) {}

message stopMessage() { return message(message::stopType); }
message rotateMessage() { return message(message::rotateType); }
message errorMessage(const uniString::utf8& text) { return withText(message::errorType, text); }
message warningMessage(const uniString::utf8& text) { return withText(message::warningType, text); }
message infoMessage(const uniString::utf8& text) { return withText(message::infoType, text); }
message debugMessage(const uniString::utf8& text) { return withText(message::debugType, text); }

message textMessage(char type, const uniString::utf8& text) {
    switch (type) {
    case 'E': return errorMessage(text);
    case 'W': return warningMessage(text);
    case 'I': return infoMessage(text);
    default: return debugMessage(text);
    }
}

// An info record with the text "started" becomes its timestamp, TAB, I, TAB, msg:started and a
// newline.
uniString::utf8 formatLine(const message& m) {
    uniString::utf8 line = m.timestamp();
    line.push_back('\t');
    line.push_back(static_cast<unsigned char>(m.type()));
    // The fields come from a map, so they appear sorted by key and not in the order they were set.
    for (const auto& field : m.fields()) {
        if (field.first.empty()) continue;
        line.push_back('\t');
        line += field.first;
        line.push_back(':');
        line += field.second;
    }
    line.push_back('\n');
    return line;
}

} // namespace Wexo_logger
