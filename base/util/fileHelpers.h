#pragma once
// Thin wrappers over the file system. They report through their results and never log.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text/unicode/uniString.h"

// true when the pattern, used unchanged, matches at least one name
bool globMatches(const std::string& pattern);
// the names that match, in the order glob gives them; empty for an empty pattern, no match
// or an error. A pattern not starting with "/", "./", "../" or two backslashes is searched
// below "./" and its names come back with that prefix.
std::vector<std::string> globList(const std::string& pattern);

bool pathExists(const std::string& path);
int fileStat(const char* path, struct stat* record); // 0 or -1
bool fileExists(const uniString::utf8& path);
std::uint64_t fileSize(const uniString::utf8& path); // 0 when stat fails
int fileUnlink(const uniString::utf8& path);         // 0 or -1
std::FILE* fileOpen(const uniString::utf8& path, const char* mode); // null on failure

// the working directory with a trailing '/'; throws "Could not get current working directory"
std::string currentWorkingDirectory();
// the whole file; throws "File name is empty" or "Failed to open " + path
std::string readFileToString(const std::string& path);
