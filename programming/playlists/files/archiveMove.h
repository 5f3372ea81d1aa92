#pragma once
// Moves a list found in the priority folder into the archive folder. A plain rename where both
// folders share a file system; across file systems the list is copied (the copy placed whole, never
// half written) and then removed from the priority folder.

#include <string>

// false with why set when the list is still where it was and nothing was left in the archive
bool moveIntoArchive(const std::string& from, const std::string& to, std::string& why);
