/*
 * Sends each line either to the hook or to the process logger. One lock guards the hook, so
 * setHook() cannot replace it during a call.
 */
#include "base/logging/logChannel.h"

#include <utility>

#include "base/logging/logger.h"
#include "base/threads/stackLock.h"

void logChannel::setHook(hook watcher)
{
    stackLock guard(m_lock);
    m_hook = std::move(watcher);
}

void logChannel::post(char type, const std::string& text)
{
    {
        stackLock guard(m_lock);
        if (m_hook) {
            m_hook(type, text);
            return;
        }
    }
    gLogger->post(Wexo_logger::textMessage(type, uniString::utf8(text)));
}
