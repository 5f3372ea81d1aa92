#pragma once
// A named stream of log lines of one part of the program. Lines go to the process logger unless a hook
// takes them: the tests and benchmarks of that part watch or silence its lines through the hook.

#include <functional>
#include <string>

#include "base/threads/mutex.h"

class logChannel {
public:
    // type: 'E', 'W', 'I' or 'D'
    using hook = std::function<void(char type, const std::string& text)>;

    void post(char type, const std::string& text);
    void info(const std::string& text) { post('I', text); }
    void warning(const std::string& text) { post('W', text); }
    void error(const std::string& text) { post('E', text); }
    void debug(const std::string& text) { post('D', text); }

    // replaces the logger as the destination (an empty hook restores it); the hook is called from any thread
    void setHook(hook watcher);

private:
    Wexo_namespace::mutex m_lock;
    hook m_hook;
};
