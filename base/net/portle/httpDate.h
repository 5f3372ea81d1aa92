#pragma once
// The dates of HTTP headers (RFC 1123 form with a few legacy zone names).

#include <ctime>

const int httpDateBufferSize = 64; // what formatHttpDate may write, NUL included

// seconds since the epoch, 0 for a date that cannot be read; independent of the process's zone
std::time_t parseHttpDate(const char* text);
// the zone's offset from GMT in seconds; 1 marks a zone that is not known
int httpZoneOffset(const char* zone);
// "Sun, 06 Nov 1994 08:49:37 GMT"; the local time and zone name unless inGmt.
// out must hold httpDateBufferSize bytes; returns out
char* formatHttpDate(std::time_t when, char* out, bool inGmt);
