#pragma once
// What a server decides about a request once its head has arrived, before any body is read: go on,
// or refuse with a complete answer; either may be held back for a while first (without holding
// the runner thread).

#include <chrono>
#include <functional>
#include <string>

#include "base/net/http/httpServer_RequestEntry.h"

struct httpHeadVerdict {
    bool proceed = true;
    std::string refusal;                                // the raw answer when not proceeding
    std::chrono::steady_clock::duration delay{0};       // how long to hold the request first
};

// Runs on the runner thread with the request's line and headers filled in; must not block.
typedef std::function<httpHeadVerdict(const httpServer_RequestPtr&)> httpHeadCheck;
