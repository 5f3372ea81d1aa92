#pragma once
// The admin server's queued requests, answered on the main thread.

class apiServer;

// true when a request asked for an in-process restart. This build has no admin server, so no
// request is ever queued: without a server the answer is false at once.
bool handleWebEvent(apiServer* server);
