#pragma once
// A new file that nobody prepared beforehand: created with O_CREAT|O_EXCL|O_NOFOLLOW (mode 0600), so
// a planted file or symbolic link under the name makes the creation fail instead of being written.

#include <cstdio>
#include <string>

// opened for reading and writing ("w+b"); null with errno set when the name exists or cannot be made
std::FILE* createExclusiveFile(const std::string& path);
