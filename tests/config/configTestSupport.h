#pragma once
// Shared pieces of the configuration tests: a temporary folder, files in it, and watchers for the
// configuration's log lines and main-loop message codes.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/configLog.h"
#include "config/onChange.h"

namespace configTest {

class tempFolder {
public:
    tempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-config-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = name.data();
    }
    ~tempFolder()
    {
        const std::string command = "rm -rf '" + m_path + "'";
        const int ignored = std::system(command.c_str());
        (void)ignored;
    }
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // {dir} in the content stands for this folder
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string path = file(name);
        std::ofstream out(path, std::ios::binary);
        out << expand(content);
        return path;
    }
    std::string expand(std::string text) const
    {
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
            text.replace(at, 5, m_path);
        return text;
    }

private:
    std::string m_path;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// collects the configuration's log lines for the lifetime of the object
class logWatcher {
public:
    logWatcher()
    {
        configLog::setHook([this](char type, const uniString::utf8& text) {
            lines.emplace_back(type, text.toStdString());
        });
    }
    ~logWatcher() { configLog::setHook({}); }
    std::vector<std::pair<char, std::string>> lines;
};

// collects the message codes the change notifications post, while installed
class codeWatcher {
public:
    codeWatcher()
    {
        codes().clear();
        onChange::setMainMessagePoster([](uint32_t code) {
            codes().push_back(code);
            return true;
        });
    }
    ~codeWatcher() { onChange::setMainMessagePoster(nullptr); }
    static std::vector<uint32_t>& codes()
    {
        static std::vector<uint32_t> posted;
        return posted;
    }
};

} // namespace configTest
