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
    const uniString::utf8 line(text);
    switch (type) {
    case 'E':
        gLogger->post(Wexo_logger::errorMessage(line));
        break;
    case 'W':
        gLogger->post(Wexo_logger::warningMessage(line));
        break;
    case 'I':
        gLogger->post(Wexo_logger::infoMessage(line));
        break;
    default:
        gLogger->post(Wexo_logger::debugMessage(line));
        break;
    }
}

} // namespace pcmLog
