// TDRC / TDOR: year, then optionally "-" month "-" day "T" hour ":" minute ":" second.
#include <stdexcept>
#include <string>

#include "metadata/id3v2/codec/byteCodecs.h"
#include "metadata/id3v2/values/id3v2Values.h"
#include "metadata/id3v2/values/xmlPieces.h"

namespace ID3V2 {

namespace {

// One step of the stamp: the field's name for messages and XML, the character that ends it, its
// digit limit and where it is stored.
struct timestampField {
    const char* name;
    char separator; // 0 for the last field
    std::size_t maxDigits;
    uniString::utf8 timestamp_t::*member;
};

// In stamp order. Parsing, text and XML all walk this table, so a change of order changes all
// three.
const timestampField kFields[] = {
    {"year", '-', 4, &timestamp_t::year},     {"month", '-', 2, &timestamp_t::month},
    {"day", 'T', 2, &timestamp_t::day},       {"hour", ':', 2, &timestamp_t::hour},
    {"minute", ':', 2, &timestamp_t::minute}, {"second", 0, 2, &timestamp_t::second},
};
constexpr std::size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

std::string capitalised(const char* name)
{
    std::string text(name);
    // Works for names that begin with a lower-case ASCII letter, as those in the table do: "year"
    // becomes "Year".
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// A separator stores the digits before it and moves to the next field; the end of the text stores
// the last ones. "1999-12" stores 1999 at the dash and 12 after the loop. Fields stored before an
// exception keep their new values.
void parseTimestamp(const uniString::utf8& text, timestamp_t& value)
{
    std::size_t field = 0;
    uniString::utf8 digits;
    for (unsigned char c : text) {
        const timestampField& f = kFields[field];
        if (isDigit(c)) {
            digits.push_back(c);
            if (digits.size() > f.maxDigits)
                throw std::runtime_error(capitalised(f.name) + " has too many digits");
            continue;
        }
        // Must come before the comparison below: a zero byte would equal the last field's
        // separator and push field past the table.
        if (f.separator == 0)
            throw std::runtime_error("Unexpected character while processing second");
        if (c != static_cast<unsigned char>(f.separator))
            throw std::runtime_error(std::string("Unexpected character while processing ") + f.name);
        // The year needs exactly four digits; later fields need at least one and at most their
        // limit.
        if (field == 0 && digits.size() != 4)
            throw std::runtime_error("Year has the wrong digit count");
        if (field > 0 && digits.empty())
            throw std::runtime_error(std::string("No digits for ") + f.name);
        value.*(f.member) = digits;
        digits.clear();
        ++field; // the last field has no separator, so field stays below kFieldCount
    }
    // Reached by an empty text and by one that ends in a separator, such as "1999-", which is
    // accepted as the year alone.
    if (digits.empty())
        return;
    if (field == 0 && digits.size() != 4)
        throw std::runtime_error("Wrong digit count for year");
    value.*(kFields[field].member) = digits;
}

} // namespace

void fromStringList(const textList& list, timestamp_t& value)
{
    // Only the first string is read; an empty list leaves the value unchanged.
    if (!list.empty())
        parseTimestamp(list[0], value);
}

uniString::utf8 toText(const timestamp_t& value)
{
    uniString::utf8 out;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const uniString::utf8& part = value.*(kFields[i].member);
        // Stops at the first gap, because a later field would be misread without those before it.
        if (part.empty())
            break;
        // The separator belongs to the field before it, so it is written only once another field
        // follows: a lone year stays "1999".
        if (i > 0)
            out.push_back(static_cast<unsigned char>(kFields[i - 1].separator));
        out += part;
    }
    return out;
}

uniString::utf8 toXML(const uniString::utf8& tag, const timestamp_t& value)
{
    // Without a year there is no element, even if other fields are set.
    if (value.year.empty())
        return uniString::utf8();
    uniString::utf8 out;
    appendOpen(out, tag);
    out.push_back('>');
    for (const auto& f : kFields) {
        const uniString::utf8& part = value.*(f.member);
        // Empty fields are skipped one by one here, whereas toText stops at the first; named
        // elements do not depend on position.
        if (!part.empty())
            out += simpleElement(uniString::utf8(f.name), part);
    }
    appendClose(out, tag);
    return out;
}

} // namespace ID3V2
