#pragma once
// Whether the "#!" entries of a list may run. Only lists the operator set up may run commands;
// a list without the right skips each command entry with a warning naming the list.

#include "base/text/unicode/uniString.h"

struct playlistCommandRight {
    bool mayRun = false;
    uniString::utf8 listName;

    static playlistCommandRight trusted(const uniString::utf8& name) { return {true, name}; }
    static playlistCommandRight untrusted(const uniString::utf8& name) { return {false, name}; }
};

// logs "[PLAYLISTMGR] Command entry ignored in playlist " + the list's name
void logIgnoredCommandEntry(const playlistCommandRight& right);
