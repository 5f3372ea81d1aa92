#pragma once
// The decoded fields of one /api form: name -> value, in byte order of the names, one value per name.

#include <cstdint>
#include <map>
#include <string>

using apiFields = std::map<std::string, std::string>;

// the value, or the empty text when the field is absent
inline const std::string& fieldOf(const apiFields& fields, const std::string& name) {
    static const std::string absent;
    const auto found = fields.find(name);
    return found == fields.end() ? absent : found->second;
}

inline bool hasField(const apiFields& fields, const std::string& name) { return fields.count(name) != 0; }

// as atoi reads it: blanks, an optional sign, leading digits, 0 when there are none; a value beyond
// the 32-bit range is held at its end
int32_t numberOf(const std::string& text);
inline int32_t fieldNumber(const apiFields& fields, const std::string& name) { return numberOf(fieldOf(fields, name)); }
