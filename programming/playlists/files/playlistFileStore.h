#pragma once
// Stores a playlist sent through the admin interface as a new file of the archive folder:
// archive + name + "_" + number + ".lst", one entry a line, each ending in CR LF. Every '/' of
// the name becomes '_' in the file name, so the file stays inside the archive folder.

#include <functional>
#include <vector>

#include "base/text/unicode/uniString.h"

class playlistFileStore {
public:
    // draws the number of a file name; the manager takes its own mutex around rand() here
    using numberSource = std::function<int()>;

    playlistFileStore(const uniString::utf8& archiveFolder, numberSource drawNumber);

    // Writes the lines into a file that did not exist before (created exclusively, mode 0640;
    // a taken name draws a new number) and returns its path. Throws std::runtime_error:
    // "invalid playlist entry " + index for an entry holding CR, LF or NUL (nothing is written),
    // "could not open file " + path + " for writing", "error writing to file " + path.
    uniString::utf8 store(const uniString::utf8& name, const std::vector<uniString::utf8>& lines) const;

    // the name as one file-name component
    static uniString::utf8 fileNameComponent(const uniString::utf8& name);

private:
    uniString::utf8 m_archiveFolder;
    numberSource m_drawNumber;
};
