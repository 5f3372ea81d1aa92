/*
 * Takes a snapshot of a file with stat and compares two of them: device and inode show whether it
 * is the same file, size and modification time whether it was written since.
 */
#include "metadata/replaygain/originalFile.h"

#include <sys/stat.h>

#include <stdexcept>

originalFile originalFile::inspect(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::runtime_error("calcFileGain could not look at " + path);
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error("calcFileGain " + path + " is not a regular file; left as it is");
    // Putting a new file in this one's place would leave its other names on the old contents.
    if (info.st_nlink != 1)
        throw std::runtime_error("calcFileGain " + path + " has " + std::to_string(info.st_nlink) +
                                 " hard links; left as it is");
    originalFile file;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.size = info.st_size;
    file.modified = info.st_mtim;
    return file;
}

bool originalFile::sameAs(const originalFile& other) const
{
    // Nanoseconds count too, so two writes within one second can still differ.
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}
