#pragma once
// The DJ title page on djport ("/admin.cgi"): the DJ on air sets the title every endpoint sends, in the
// request form a version-1 source client uses towards a server.

#include <chrono>
#include <cstdint>

#include "base/net/guard/countedLine.h"
#include "base/net/guard/loginThrottle.h"
#include "base/net/portle/portleTypes.h"

// what the page keeps between requests: guessing is slowed per address, and each kind of refusal is one
// counted log line a minute per address
struct titleUpdateGuards {
    titleUpdateGuards() = default;
    titleUpdateGuards(loginThrottle::limits bounds, countedLine::clock::duration lineInterval)
        : logins(bounds), refusals(lineInterval) {}

    loginThrottle logins;
    countedLine refusals;
};

// adds the page to the server; the guards outlive the server. 1, or -1 when the page exists.
int addTitleUpdatePage(portleServer* server, titleUpdateGuards& guards);

// Portle's stream handler (context: the guards). 200 with the 39-byte "Title Updated" page in the buffer,
// its length in *length and its header in the connection; 0 (Portle's not-found answer) when no DJ is on
// air, the login is not that DJ's or the mode is not "updinfo". Once the address failed too often the
// answer, either one, is held back by the throttle's delay. Runs on Portle's request thread.
int titleUpdate(const char* query, char* buffer, std::uint64_t* length, void* context, portleConnection* connection);
