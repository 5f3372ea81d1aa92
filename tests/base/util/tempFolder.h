/*
 * Gives tests two scoped changes to their surroundings, a fresh folder and a different working
 * directory, each undone by a destructor. Neither class can be copied, since a copy would undo the
 * change a second time.
 */
#pragma once
// A temporary folder for one test, removed with everything in it afterwards.

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

class tempFolder {
public:
    tempFolder() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-util-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the writable string itself,
        // which afterwards holds the real path.
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~tempFolder() {
        // FTW_DEPTH visits contents before their folder, as only an empty folder can be removed;
        // FTW_PHYS removes symbolic links without following them out of the folder.
        nftw(path_.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    }
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& content) const {
        std::FILE* f = std::fopen(file(name).c_str(), "wb");
        if (!f)
            throw std::runtime_error("cannot create " + name);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }

private:
    static int removeOne(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }
    std::string path_;
};

// Changes the working directory for one scope.
class workingDirectory {
public:
    explicit workingDirectory(const std::string& path) {
        char buffer[4096];
        // The old directory must be read before the change, or there would be nothing to return
        // to.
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
