/*
 * Makes a uniquely named folder in the constructor, then empties and removes it in the destructor,
 * so its files last no longer than the object.
 */
#include "metadata/replaygain/privateWorkFolder.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

privateWorkFolder::privateWorkFolder(const std::string& prefix)
{
    const std::string pattern = prefix + "vdl-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("calcFileGain could not make tmp folder from template " + pattern);
    m_path = name.data();
}

privateWorkFolder::~privateWorkFolder()
{
    // only plain files are ever made here; nothing below is followed
    if (DIR* folder = ::opendir(m_path.c_str())) {
        // Names are gathered first so that the folder does not change while readdir walks it.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(folder);
        for (const auto& name : names)
            ::unlink(file(name).c_str());
    }
    ::rmdir(m_path.c_str());
}
