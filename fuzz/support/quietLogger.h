#pragma once
// The readers log every damaged tag; while fuzzing those lines go to a logger without outputs.

#include <memory>

#include "base/logging/logger.h"

inline void installQuietLogger()
{
    auto quiet = std::make_unique<Wexo_logger::logger>();
    quiet->start();
    gLogger.exchange(std::move(quiet)).reset();
}
