#pragma once
// What gLogger is: a pointer to the one logger that any thread may read while the first thread
// replaces it. Every use through -> holds a reference until the end of the full expression, so a
// producer never sees a logger being deleted: the last reference destroys it. While the slot is
// empty, -> leads to a logger that writes to standard error.

#include <cstddef>
#include <memory>

namespace Wexo_logger {

class logger;

class loggerSlot {
public:
    constexpr loggerSlot() = default;
    loggerSlot(const loggerSlot&) = delete;
    loggerSlot& operator=(const loggerSlot&) = delete;

    // one use of the logger, alive until the end of the caller's expression
    class use {
    public:
        explicit use(const loggerSlot& slot);
        ~use();
        use(const use&) = delete;
        use& operator=(const use&) = delete;
        logger* operator->() const;

    private:
        std::shared_ptr<logger> m_logger;
    };

    use operator->() const { return use(*this); }
    // the logger itself, or null; only for the first thread, which owns the logger's life
    logger* get() const { return std::atomic_load(&m_logger).get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }
    bool operator!=(std::nullptr_t) const { return get() != nullptr; }

    // Stores the next logger and hands back the previous one; uses that start from now on get the
    // next one. Stop and join the previous one's thread before dropping the reference.
    std::shared_ptr<logger> exchange(std::unique_ptr<logger> next);

private:
    std::shared_ptr<logger> m_logger; // read and written through std::atomic_load / atomic_exchange
};

} // namespace Wexo_logger

// the process-wide logger; empty while none exists
extern Wexo_logger::loggerSlot gLogger;
