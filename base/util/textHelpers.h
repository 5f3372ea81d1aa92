#pragma once
// Byte-wise text helpers for std::string and uniString::utf8. Case and
// white-space rules are those of the classic locale: ASCII only.

#include <cstddef>
#include <locale>
#include <string>
#include <vector>

#include "base/text/unicode/uniString.h"

// exact byte equality with the bytes before the NUL; a null pointer is the empty text
bool stringEquals(const uniString::utf8& text, const char* zeroTerminated);
bool stringEquals(const std::string& text, const char* zeroTerminated);

bool isAlpha(char c);
bool isAlpha(char c, const std::locale& loc);
bool isSpace(char c);
bool isSpace(char c, const std::locale& loc);
bool isSpace(int byteValue); // predicate form for trimString
char toLowerChar(char c);
char toLowerChar(char c, const std::locale& loc);

// every ASCII capital lower-cased, all other bytes unchanged
std::string toLower(const std::string& text);
uniString::utf8 toLower(const uniString::utf8& text);
uniString::utf8 toLowerCopy(const uniString::utf8& text);
std::string toLowerCopy(const std::string& text);

// pieces between the delimiters, in order, empty pieces dropped
std::vector<std::string> tokenize(const std::string& text, char delimiter);
std::vector<uniString::utf8> splitAtChar(const uniString::utf8& text, char delimiter);

using bytePredicate = bool (*)(int byteValue);
// skips bytes for which the predicate holds at the front and/or the back
std::string trimString(const std::string& text, bytePredicate predicate, bool front, bool back);
uniString::utf8 trimString(const uniString::utf8& text, bytePredicate predicate, bool front, bool back);
std::string stripWhitespace(const std::string& text);
uniString::utf8 stripWhitespace(const uniString::utf8& text);

std::string lineEnd(); // "\n"

// what follows the last byte of the text that is in the set; the whole text when none occurs
uniString::utf8 textAfterLast(const uniString::utf8& text, const uniString::utf8& set);
// what follows the last occurrence of the separator; empty when it does not occur
uniString::utf8 textAfterLastExact(const uniString::utf8& text, const uniString::utf8& separator);

// first ASCII-case-insensitive occurrence of what at or after start; npos when none
std::size_t ciFind(const std::string& text, const std::string& what, std::size_t start = 0);
std::size_t ciFind(const uniString::utf8& text, const uniString::utf8& what, std::size_t start = 0);
