#pragma once
// The DJ title page on djport ("/admin.cgi"): the DJ on air sets the title every endpoint sends, in the
// request form a version-1 source client uses towards a server.

#include <cstdint>

// Portle's page callback. 1 with the 39-byte "Title Updated" page in the buffer and its length in
// *length; 0 (Portle's not-found answer) with a warning when no DJ is on air, the login is not that
// DJ's or the mode is not "updinfo". The context is not used. Runs on Portle's request thread.
int titleUpdate(const char* query, char* buffer, std::uint64_t* length, void* context);
