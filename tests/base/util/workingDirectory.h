/*
 * Remembers the current directory before moving to the given one and goes back in the destructor;
 * the directory belongs to the whole process, so other threads see the change and nested objects
 * must end in reverse order.
 */
#pragma once
// Changes the working directory for one scope.

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

class workingDirectory {
public:
    explicit workingDirectory(const std::string& path) {
        char buffer[4096];
        if (!getcwd(buffer, sizeof buffer) || chdir(path.c_str()) != 0)
            throw std::runtime_error("cannot change directory");
        previous_ = buffer;
    }
    ~workingDirectory() {
        if (chdir(previous_.c_str()) != 0)
            std::perror("chdir back");
    }
    workingDirectory(const workingDirectory&) = delete;
    workingDirectory& operator=(const workingDirectory&) = delete;

private:
    std::string previous_;
};
