#include "audio/encoders/framework/encoderLog.h"

#include <utility>

#include "base/logging/logger.h"
#include "base/threads/stackLock.h"

namespace encoderLog {

namespace {
Wexo_namespace::mutex& hookLock()
{
    static Wexo_namespace::mutex lock;
    return lock;
}
hook& currentHook()
{
    static hook h;
    return h;
}
} // namespace

void setHook(hook watcher)
{
    stackLock guard(hookLock());
    currentHook() = std::move(watcher);
}

void post(char type, const std::string& text)
{
    {
        stackLock guard(hookLock());
        if (currentHook()) {
            currentHook()(type, text);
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

} // namespace encoderLog
