/*
 * Wraps glob, stat, unlink, fopen, getcwd and stream reading. Most failures come back as false, 0,
 * -1, null or an empty list, while the last two functions throw. Glob results pass through a small
 * owner object, which frees them once the names have been copied out.
 */
#include "base/util/fileHelpers.h"

#include <glob.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Owns a glob result so it is freed on every path.
class globResult {
public:
    explicit globResult(const std::string& pattern) : status_(glob(pattern.c_str(), GLOB_NOSORT, nullptr, &result_)) {}
    ~globResult() { globfree(&result_); }
    globResult(const globResult&) = delete;
    globResult& operator=(const globResult&) = delete;

    bool matched() const { return status_ == 0; }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        if (matched())
            for (std::size_t i = 0; i < result_.gl_pathc; ++i)
                list.emplace_back(result_.gl_pathv[i]);
        return list;
    }

private:
    // Must stay declared before status_: members are initialised in this order, so the zeroing
    // happens first and glob then fills the result. The other order would wipe what glob had
    // stored.
    glob_t result_{};
    int status_;
};

// A backward search from position 0 can only match at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

bool globMatches(const std::string& pattern) { return globResult(pattern).matched(); }

std::vector<std::string> globList(const std::string& pattern) {
    if (pattern.empty())
        return {};
    std::string searched = pattern;
    if (!(startsWith(pattern, "\\\\") || startsWith(pattern, "./") || startsWith(pattern, "../") ||
          startsWith(pattern, "/")))
        searched = "./" + pattern;
    return globResult(searched).names();
}

bool pathExists(const std::string& path) {
    struct stat record;
    return stat(path.c_str(), &record) == 0;
}

int fileStat(const char* path, struct stat* record) {
    if (!path || !record)
        return -1;
    return stat(path, record) == 0 ? 0 : -1;
}

bool fileExists(const uniString::utf8& path) {
    struct stat record;
    return stat(path.charPtr(), &record) == 0;
}

std::uint64_t fileSize(const uniString::utf8& path) {
    struct stat record;
    // An empty file gives 0 as well, so the result alone does not tell it from a missing one.
    if (stat(path.charPtr(), &record) != 0)
        return 0;
    return static_cast<std::uint64_t>(record.st_size);
}

int fileUnlink(const uniString::utf8& path) { return unlink(path.charPtr()) == 0 ? 0 : -1; }

std::FILE* fileOpen(const uniString::utf8& path, const char* mode) {
    if (!mode)
        return nullptr;
    return std::fopen(path.charPtr(), mode);
}

std::string currentWorkingDirectory() {
    char buffer[2048];
    // A path that does not fit into 2047 bytes with its NUL makes getcwd fail.
    if (!getcwd(buffer, 2047))
        throw std::runtime_error("Could not get current working directory");
    std::string directory(buffer);
    // The root directory already ends in '/' and stays "/".
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    return directory;
}

std::string readFileToString(const std::string& path) {
    if (path.empty())
        throw std::runtime_error("File name is empty");
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in)
        throw std::runtime_error("Failed to open " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
