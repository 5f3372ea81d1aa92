#pragma once

#include <cstddef>
#include <string>

// Appends the RFC 4648 base64 form of the bytes (with '=' padding, no line breaks) to out.
void base64Encode(const void* bytes, std::size_t count, std::string& out);
