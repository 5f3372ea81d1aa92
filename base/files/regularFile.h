#pragma once
// Opening a file that a setting or a list names. Such a path may name a FIFO, a device or a folder:
// opened the ordinary way a FIFO blocks and /dev/zero never ends, so every such file is opened without
// blocking and used only when it is a regular file.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

struct fileCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};
using uniqueFile = std::unique_ptr<std::FILE, fileCloser>;

// a descriptor open for reading (close-on-exec, blocking again once checked), or -1 with why set to
// "PATH is not a regular file" (folder, FIFO, socket, device) or "cannot open PATH: <reason>"
int openRegularFileForReading(const std::string& path, std::string& why);

// the same as a stdio stream ("rb")
uniqueFile fopenRegularFile(const std::string& path, std::string& why);

// the whole file, refused by name when larger than maxBytes ("PATH is larger than N bytes")
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& content, std::string& why);

// true for a path that exists and is a regular file (links followed)
bool isRegularFile(const std::string& path);
