/*
 * Escapes XML markup in 8-, 16- and 32-bit text with one shared routine. buildEntityTable makes
 * the same five entries for each unit width, and escape passes xmlEscapeWalk a lookup into the
 * table it was given. The public functions differ in the table they choose and, for UTF-16, in the
 * byte order rule.
 */
#include "base/text/unicode/uniString.h"
#include "base/text/unicode/xmlEscapeWalk.h"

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
        // The entity texts are plain ASCII, so each character becomes one unit of the target
        // width.
        for (const char* p = entity.second; *p; ++p)
            widened.push_back(static_cast<unit>(*p));
        table.emplace(static_cast<unit>(entity.first), widened);
    }
    return table;
}

template <typename Text, typename Table>
Text escape(const Text& input, const Table& table, const xmlEscapeRule& rule = {}) {
    using unit = typename Table::key_type;
    return xmlEscapeWalk(input, rule, [&table](unsigned int value) -> const typename Table::mapped_type* {
        const auto entity = table.find(static_cast<unit>(value));
        // The key was narrowed to the table's unit, so the found key is compared with the full
        // value: 13C cut to 8 bits is 3C, which would otherwise pass for "<". Null means that the
        // value has no entity.
        return entity == table.end() || entity->first != value ? nullptr : &entity->second;
    });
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
utf16 xmlEscapeUtf16(const utf16& text, bool order) {
    xmlEscapeRule rule;
    // With order clear, "<" is stored as 3C00 and would not match the key 003C as it stands.
    rule.exchanged = !order;
    return escape(text, gUtf16EntityTable, rule);
}
utf32 xmlEscapeUtf32(const utf32& text) { return escapeWithTable(text, gUtf32EntityTable); }

} // namespace uniString
