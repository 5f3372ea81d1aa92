#pragma once
// What the main thread does with a queued admin request: check its credentials and answer /api.

#include "admin/api/apiOperations.h"
#include "base/net/http/httpServer_RequestEntry.h"

// The answer of a request whose credentials fail: status 401 with the Basic challenge.
std::string apiUnauthorizedAnswer();

// true when the request's Basic credentials are adminuser and adminpassword (an empty password
// matches nothing)
bool apiCredentialsPass(const httpServer_RequestEntry& request);

// true when the request's credentials are adminuser and adminpassword (an empty password matches
// nothing); otherwise the 401 answer is set and false given
bool apiCheckAuth(const httpServer_RequestPtr& request);

// answers one /api request completely; true when it asked for a restart. An operation's exception
// goes on to the caller, which answers it.
bool apiDispatch(const httpServer_RequestPtr& request, const apiContext& context);

// the password warnings of one start: an empty password locks the interface, the built-in one is known
void apiWarnAboutPassword();
