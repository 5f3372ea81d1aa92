#pragma once
// A file in a private temporary folder that a fuzz target rewrites with each input, for the
// readers that take a path. The folder goes with the object.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

class scratchFile {
public:
    explicit scratchFile(const std::string& name)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-fuzz-XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            throw std::runtime_error("no temporary folder for " + name);
        m_folder = pattern;
        m_path = m_folder + "/" + name;
    }
    ~scratchFile()
    {
        ::unlink(m_path.c_str());
        ::rmdir(m_folder.c_str());
    }
    scratchFile(const scratchFile&) = delete;
    scratchFile& operator=(const scratchFile&) = delete;

    // the file now holds exactly these bytes
    const std::string& write(const std::uint8_t* data, std::size_t size)
    {
        std::FILE* file = std::fopen(m_path.c_str(), "wb");
        if (!file)
            throw std::runtime_error("cannot write " + m_path);
        const bool complete = size == 0 || std::fwrite(data, 1, size, file) == size;
        if (std::fclose(file) != 0 || !complete)
            throw std::runtime_error("cannot write " + m_path);
        return m_path;
    }
    const std::string& path() const { return m_path; }
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_path;
};
