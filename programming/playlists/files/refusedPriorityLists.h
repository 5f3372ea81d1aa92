#pragma once
// Lists of the priority folder that could not be taken (not a regular file, or the move into the
// archive failed). Such a list stays where it is and is not tried again, nor logged again, until its
// modification time or size changes.

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <set>
#include <string>

class refusedPriorityLists {
public:
    void refuse(const std::string& path, const struct stat& status);
    // true when the list was refused as it is now
    bool unchanged(const std::string& path, const struct stat& status) const;
    void forget(const std::string& path);
    // drops every refused list but the ones named, so a vanished list costs nothing
    void keepOnly(const std::set<std::string>& present);

private:
    struct signature {
        struct timespec modified {};
        off_t size = 0;
    };
    static signature signatureOf(const struct stat& status);

    std::map<std::string, signature> m_refused;
};
