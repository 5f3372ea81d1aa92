#include "audio/pcm/pcmLog.h"

#include <utility>

#include "base/logging/logger.h"
#include "base/threads/stackLock.h"

namespace pcmLog {

namespace {
Wexo_namespace::mutex gHookLock;
hook gHook;
} // namespace

void setHook(hook watcher)
{
    stackLock guard(gHookLock);
    gHook = std::move(watcher);
}

void post(char type, const std::string& text)
{
    {
        stackLock guard(gHookLock);
        if (gHook) {
            gHook(type, text);
            return;
        }
    }
    gLogger->post(Wexo_logger::textMessage(type, uniString::utf8(text)));
}

} // namespace pcmLog
