#pragma once
// The one copy loop: the rest of a stream from its current position, in blocks, handed to a writer.

#include <cstddef>
#include <cstdio>
#include <functional>

enum class copyResult { done, readFailed, writeFailed };

// writer: false when it could not take the block, which ends the copy
copyResult copyStream(std::FILE* from, const std::function<bool(const void* data, std::size_t size)>& writer);
