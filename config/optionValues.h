#pragma once
// The stored values of one option and the grow-and-store and read primitives over them.
// None of these lock: the caller holds the configuration lock.

#include <cstdint>
#include <map>
#include <vector>

#include "base/text/unicode/uniString.h"

template <class Kind>
struct optionValues {
    using value_type = typename Kind::value_type;
    // which instances were stored by an assignment or a typed setter (numbered options only)
    std::map<uint64_t, bool> setFlags;
    std::vector<value_type> values;
};

template <class T>
void setValueAt(std::vector<T>& values, uint64_t index, const T& value, const T& defaultValue)
{
    while (values.size() <= index)
        values.push_back(defaultValue);
    values[index] = value;
}

template <class Kind>
void assignValueAt(std::vector<typename Kind::value_type>& values, uint64_t index, const uniString::utf8& text,
                   const typename Kind::value_type& defaultValue)
{
    setValueAt(values, index, Kind::fromText(text), defaultValue);
}

template <class T>
T configValueAt(const std::vector<T>& values, uint64_t index, const T& defaultValue)
{
    return index < values.size() ? T(values[index]) : defaultValue;
}
