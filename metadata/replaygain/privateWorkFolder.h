#pragma once
// A folder of the calculator's own for one file (mkdtemp, mode 0700), removed with everything in it
// when the object goes. Nobody else can plant a name in it, so its temporaries are safe from links.

#include <string>

class privateWorkFolder {
public:
    // the folder's name is prefix + "vdl-" + six characters; throws std::runtime_error when it
    // cannot be made
    explicit privateWorkFolder(const std::string& prefix);
    ~privateWorkFolder();
    privateWorkFolder(const privateWorkFolder&) = delete;
    privateWorkFolder& operator=(const privateWorkFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
