#pragma once
// A folder of its own for one test, removed with everything in it at the end. Header-only, so a
// test can use it without linking the support library.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testSupport {

class tempFolder {
public:
    tempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-test-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~tempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // writes the bytes to a file of the folder (the folders on the way must exist) and returns its path
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string path = file(name);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out)
            throw std::runtime_error("cannot create " + path);
        const bool whole = std::fwrite(content.data(), 1, content.size(), out) == content.size();
        if (std::fclose(out) != 0 || !whole)
            throw std::runtime_error("cannot write " + path);
        return path;
    }

private:
    std::string m_path;
};

} // namespace testSupport
