#pragma once
// Answering a complete request, and the fixed answers of the response table.

#include "base/net/portle/portleTypes.h"

// the shared table of the nine fixed answers, ended by an entry with the code -1
portle_responseEntry* portle_getResponseTable(portleServer* server, int* count);
portle_responseEntry* portle_staticResponseTable();

// prepares the answer of a connection in state ready; the caller holds the server mutex
void portle_handleRequest(portleServer* server, portleConnection* connection);
// -1 when the table has no entry for the code
int portle_errorAnswer(portleServer* server, portleConnection* connection, int code);
