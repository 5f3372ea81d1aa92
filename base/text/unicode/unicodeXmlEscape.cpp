#include "base/text/unicode/uniString.h"

namespace uniString {
namespace {

template <typename Table>
Table buildEntityTable() {
    using text = typename Table::mapped_type;
    using unit = typename Table::key_type;
    const std::pair<char, const char*> entities[] = {
        {'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'"', "&quot;"}};
    Table table;
    for (const auto& entity : entities) {
        text widened;
        for (const char* p = entity.second; *p; ++p)
            widened.push_back(static_cast<unit>(*p));
        table.emplace(static_cast<unit>(entity.first), widened);
    }
    return table;
}

// XML 1.0 allows no character below 0x20 other than TAB, LF and CR
bool forbiddenControl(unsigned int unit) {
    return unit < 0x20 && unit != 0x09 && unit != 0x0A && unit != 0x0D;
}

template <typename Text, typename Table>
Text escape(const Text& input, const Table& table) {
    Text result;
    result.reserve(input.size());
    for (auto unit : input) {
        if (forbiddenControl(unit))
            continue;
        const auto entity = table.find(unit);
        if (entity != table.end())
            result.append(entity->second);
        else
            result.push_back(unit);
    }
    return result;
}

} // namespace

// defined in this order in one unit, so they are built in this order
const utf32EntityTable gUtf32EntityTable = buildEntityTable<utf32EntityTable>();
const utf16EntityTable gUtf16EntityTable = buildEntityTable<utf16EntityTable>();
const utf8EntityTable gUtf8EntityTable = buildEntityTable<utf8EntityTable>();

utf8 escapeWithTable(const utf8& text, const utf8EntityTable& table) { return escape(text, table); }
utf16 escapeWithTable(const utf16& text, const utf16EntityTable& table) { return escape(text, table); }
utf32 escapeWithTable(const utf32& text, const utf32EntityTable& table) { return escape(text, table); }

utf8 xmlEscapeUtf8(const utf8& text) { return escapeWithTable(text, gUtf8EntityTable); }
utf16 xmlEscapeUtf16(const utf16& text) { return escapeWithTable(text, gUtf16EntityTable); }
utf32 xmlEscapeUtf32(const utf32& text) { return escapeWithTable(text, gUtf32EntityTable); }

} // namespace uniString
