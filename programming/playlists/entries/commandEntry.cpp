/*
 * Tells command entries from plain paths, builds the shell text to run and turns the printed
 * output into a list.
 */
#include "programming/playlists/entries/commandEntry.h"

#include <string>

#include "base/util/numberText.h"
#include "base/util/textHelpers.h"

bool isCommandEntry(const uniString::utf8& text) {
    return text.size() >= 2 && text[0] == '#' && text[1] == '!';
}

uniString::utf8 commandLineOf(const uniString::utf8& entry, int lookAhead) {
    // The size check keeps substr from throwing on a shorter entry; "#!next" with a look-ahead of
    // 3 becomes "next 3".
    const uniString::utf8 command = entry.size() >= 2 ? uniString::utf8(entry.substr(2)) : uniString::utf8();
    return command + uniString::utf8(" " + toString(lookAhead));
}

std::vector<uniString::utf8> commandOutputLines(const uniString::utf8& output) {
    std::vector<uniString::utf8> lines;
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == uniString::utf8::npos)
            end = output.size();
        const uniString::utf8 line = stripWhitespace(uniString::utf8(output.substr(start, end - start)));
        if (!line.empty())
            lines.push_back(line);
        // At the last piece end equals the size, so start passes it and the loop ends.
        start = end + 1;
    }
    return lines;
}
