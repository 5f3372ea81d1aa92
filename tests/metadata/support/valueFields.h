/*
 * Flattens a frame value to plain strings so that tests can compare frames of different types in
 * one way. It tries one concrete value type after another with dynamic_cast and returns the fields
 * of the first that matches; a type without a branch falls back to its text form. The number of
 * strings thus depends on the value's type, not just on the frame id.
 */
#pragma once
// The fields of a frame value as strings, in the order the tag stores them, whatever its type.

#include <string>
#include <vector>

#include "metadata/core/metaValue.h"

namespace metadataTest {

inline std::vector<std::string> valueFields(const metadata::metaValue_base* value)
{
    auto s = [](const uniString::utf8& t) { return t.toStdString(); };
    // Only the first string of the list is given. An empty list gives one empty string, so the
    // result has one field either way.
    if (auto v = dynamic_cast<const textListValue*>(value))
        return {v->value().empty() ? std::string() : s(v->value().front())};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::userText_t>*>(value))
        return {s(v->value().description), s(v->value().text)};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::comment_t>*>(value))
        return {s(v->value().language), s(v->value().description), s(v->value().text)};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::unsyncLyrics_t>*>(value))
        return {s(v->value().language), s(v->value().description), s(v->value().text)};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::userUrl_t>*>(value))
        return {s(v->value().description), s(v->value().url)};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::picture_t>*>(value))
        return {s(v->value().mime), s(v->value().type), s(v->value().description), s(v->value().data)};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::popularimeter_t>*>(value))
        return {s(v->value().email), s(v->value().rating), s(v->value().counter)};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::ufid_t>*>(value))
        return {s(v->value().owner), s(v->value().identifier)};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::priv_t>*>(value))
        return {s(v->value().owner), s(v->value().data)};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::geob_t>*>(value))
        return {s(v->value().mime), s(v->value().filename), s(v->value().description), s(v->value().data)};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::mcdi_t>*>(value))
        return {s(v->value().data)};
    // Number and total share one field: 3 with total 12 gives "3/12", and an empty total gives "3"
    // without the slash.
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::part_t>*>(value))
        return {s(v->value().number) + (v->value().total.empty() ? "" : "/" + s(v->value().total))};
    if (auto v = dynamic_cast<const metadata::metaValue<ID3V2::genreList>*>(value)) {
        // The genres are joined into one field without a separator, references in brackets:
        // reference 17 with text Rock gives "(17)Rock".
        std::string raw;
        for (const auto& e : v->value())
            raw += (e.reference.empty() ? "" : "(" + s(e.reference) + ")") + s(e.text);
        return {raw};
    }
    if (value)
        return {s(value->toText())};
    // A null value fails each cast above and ends here with no fields, which a test can tell from
    // one empty field.
    return {};
}

} // namespace metadataTest
