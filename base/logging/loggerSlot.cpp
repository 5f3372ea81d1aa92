/*
 * Keeps the process-wide logger behind an atomically swapped shared pointer; each use copies the
 * pointer first, so exchange() cannot delete a logger in the middle of a call.
 */
#include "base/logging/loggerSlot.h"

#include "base/logging/logger.h"

// The constexpr constructor initialises the slot before any dynamic initialisation, so
// constructors of other static objects can already log.
Wexo_logger::loggerSlot gLogger;

namespace Wexo_logger {

loggerSlot::use::use(const loggerSlot& slot) : m_logger(std::atomic_load(&slot.m_logger)) {}

loggerSlot::use::~use() = default;

logger* loggerSlot::use::operator->() const {
    return m_logger ? m_logger.get() : &logger::standardErrorFallback();
}

std::shared_ptr<logger> loggerSlot::exchange(std::unique_ptr<logger> next) {
    return std::atomic_exchange(&m_logger, std::shared_ptr<logger>(std::move(next)));
}

} // namespace Wexo_logger
