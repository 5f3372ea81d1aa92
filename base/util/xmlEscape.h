#pragma once
// XML escaping of byte strings for answers built as text.

#include <map>
#include <string>

#include "base/text/unicode/xmlEscapeWalk.h"

using xmlEscapeMapType = std::map<char, std::string>;

// the five markup characters and their entities
void fillXmlEscapeMap(xmlEscapeMapType& map);
extern const xmlEscapeMapType gXmlEscapeMap;

// The one escaping walk over a byte string, with the five entities above and the given rule.
std::string xmlEscapeWith(const std::string& text, const uniString::xmlEscapeRule& rule);

// The five markup characters become entities. NUL, the control bytes XML 1.0 forbids
// (below 0x20 except TAB, LF, CR) and the non-characters U+FFFE/U+FFFF are dropped.
// Unless entitiesOnly, every code point above 127 becomes one decimal character
// reference: well-formed UTF-8 sequences give their code point, any other byte is read
// as Latin-1. With entitiesOnly, bytes of 0x80 and above are copied unchanged.
std::string xmlEscape(const std::string& text, bool entitiesOnly);

// The escaper for text written into an XML answer or document that peers parse (titles,
// names, paths, device names): the five markup characters become entities, what XML 1.0
// forbids is dropped (as above), well-formed UTF-8 is copied unchanged, and any other
// byte of 0x80 and above becomes the character reference of its Latin-1 value.
std::string answerEscape(const std::string& text);
