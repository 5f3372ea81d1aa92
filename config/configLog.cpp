#include "config/configLog.h"

#include "base/logging/logger.h"
#include "base/threads/stackLock.h"

namespace configLog {

namespace {
Wexo_namespace::mutex gHookLock;
hook gHook;
}

void setHook(hook watcher)
{
    stackLock guard(gHookLock);
    gHook = std::move(watcher);
}

void post(char type, const uniString::utf8& text)
{
    {
        stackLock guard(gHookLock);
        if (gHook) {
            gHook(type, text);
            return;
        }
    }
    switch (type) {
    case 'E':
        gLogger->post(Wexo_logger::errorMessage(text));
        break;
    case 'W':
        gLogger->post(Wexo_logger::warningMessage(text));
        break;
    case 'I':
        gLogger->post(Wexo_logger::infoMessage(text));
        break;
    default:
        gLogger->post(Wexo_logger::debugMessage(text));
        break;
    }
}

} // namespace configLog
