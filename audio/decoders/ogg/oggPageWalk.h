#pragma once
// Where the Ogg pages of a file end. A file may go on with a long run of junk or zeros after its
// last page (or inside, in place of pages): vorbisfile would read all of it, at open and again while
// decoding. Walking the pages' own lengths from the start finds their end at the cost of one small
// read a page; a gap without a page is searched for a bounded way only.

#include <cstdint>

// Bytes searched for the next page where the walk finds none at the expected place.
constexpr uint64_t oggPageSearchLimit = 512u << 10;

// The offset after the last page reached from the start of the file (descriptor fd, size bytes);
// size itself when the pages reach the end.
uint64_t oggPagesEnd(int fd, uint64_t size);
