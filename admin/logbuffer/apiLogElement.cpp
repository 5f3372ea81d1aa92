/*
 * Publishes the log buffer that the view reads. The shared pointer is swapped and read atomically,
 * so the view can fetch it during a change and keep its own share.
 */
#include "admin/logbuffer/apiLogElement.h"

#include <atomic>

namespace {

// the logger owns the output; the view shares the buffer, so a deleted output leaves it readable
std::shared_ptr<apiLogBuffer> gCurrentBuffer;

void setCurrent(std::shared_ptr<apiLogBuffer> buffer) { std::atomic_store(&gCurrentBuffer, std::move(buffer)); }

} // namespace

std::shared_ptr<apiLogBuffer> currentApiLogBuffer() { return std::atomic_load(&gCurrentBuffer); }

void createApiLogElement() {
    Wexo_logger::logger* current = gLogger.get();
    if (current == nullptr) return;
    std::shared_ptr<apiLogBuffer> held;
    current->countElements([&held](const Wexo_logger::logger::element& output) {
        const auto* buffered = dynamic_cast<const apiLogElement*>(&output);
        // The first buffer found is reused, so lines already held stay readable.
        if (buffered != nullptr && !held) held = buffered->buffer();
        return buffered != nullptr;
    });
    if (held) {
        setCurrent(held);
        return;
    }
    auto buffer = std::make_shared<apiLogBuffer>();
    // Made current before the output is added, so the handler must clear it when adding fails.
    setCurrent(buffer);
    try {
        current->addElement(std::make_unique<apiLogElement>(buffer));
    } catch (...) {
        setCurrent(nullptr);
        throw;
    }
}
