#pragma once
// One log record: a type code, the local time it was built and named text fields.

#include <cstdint>
#include <map>

#include "base/text/unicode/uniString.h"

namespace Wexo_logger {

class message {
public:
    using fieldMap = std::map<uniString::utf8, uniString::utf8>;

    // type codes; a log line shows the code as a character
    static constexpr std::uint32_t stopType = 0;
    static constexpr std::uint32_t rotateType = 1;
    static constexpr std::uint32_t errorType = 'E';
    static constexpr std::uint32_t warningType = 'W';
    static constexpr std::uint32_t infoType = 'I';
    static constexpr std::uint32_t debugType = 'D';

    // stamped with the local time now ("%Y-%m-%d %H:%M:%S")
    explicit message(std::uint32_t type);
    message(std::uint32_t type, const uniString::utf8& timestamp);

    std::uint32_t type() const { return m_type; }
    const uniString::utf8& timestamp() const { return m_timestamp; }
    const fieldMap& fields() const { return m_fields; }

    void setField(const uniString::utf8& key, const uniString::utf8& value) { m_fields[key] = value; }

private:
    std::uint32_t m_type;
    uniString::utf8 m_timestamp;
    fieldMap m_fields;
};

message stopMessage();
message rotateMessage();
// the text goes under "msg"
message errorMessage(const uniString::utf8& text);
message warningMessage(const uniString::utf8& text);
message infoMessage(const uniString::utf8& text);
message debugMessage(const uniString::utf8& text);
// for modules that pass the type along as a character: 'E', 'W' or 'I'; any other is a debug record
message textMessage(char type, const uniString::utf8& text);

// timestamp, TAB, type character, then TAB key ":" value for every field with a key, then "\n";
// nothing is escaped
uniString::utf8 formatLine(const message& m);

} // namespace Wexo_logger
