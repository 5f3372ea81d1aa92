#pragma once
// The one implementation of metadata::metaValue_base, over every ID3v2 value type.
// A value holds only its parsed form: keeping the list it came from as well would hold a
// picture twice. Parsing is deterministic, so a copy of the parsed form equals a value
// parsed again from the same list.

#include <memory>
#include <utility>
#include <vector>

#include "metadata/core/metadata.h"
#include "metadata/id3v2/values/id3v2Values.h"
#include "base/util/xmlEscape.h"

template <typename T> class metadata::metaValue : public metadata::metaValue_base {
public:
    metaValue() = default;
    // may throw std::runtime_error for a malformed genre list or time stamp
    explicit metaValue(const std::vector<uniString::utf8>& list) { ID3V2::fromStringList(list, m_value); }
    // the list's strings move into the value
    explicit metaValue(std::vector<uniString::utf8>&& list) { ID3V2::fromStringList(std::move(list), m_value); }

    std::unique_ptr<metaValue_base> clone() const override { return std::make_unique<metaValue<T>>(*this); }

    std::unique_ptr<metaValue_base> createFromStringList(const std::vector<uniString::utf8>& list) const override
    {
        return std::make_unique<metaValue<T>>(list);
    }

    std::unique_ptr<metaValue_base> createFromStringList(std::vector<uniString::utf8>&& list) const override
    {
        return std::make_unique<metaValue<T>>(std::move(list));
    }

    uniString::utf8 toXML(const std::string& tag) const override
    {
        return ID3V2::toXML(uniString::utf8(tag), m_value);
    }

    uniString::utf8 toElement(const std::string& tag) const override
    {
        const uniString::utf8 name(tag);
        uniString::utf8 out("<");
        out += name;
        out.push_back('>');
        out += uniString::utf8(answerEscape(toText().toStdString()));
        out += uniString::utf8("</");
        out += name;
        out.push_back('>');
        return out;
    }

    uniString::utf8 toText() const override { return ID3V2::toText(m_value); }

    const T& value() const { return m_value; }

private:
    T m_value{};
};

using textListValue = metadata::metaValue<std::vector<uniString::utf8>>;
