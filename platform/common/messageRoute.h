#pragma once
// Where a codec layer sends its messages: the handler the application installed (with its user
// pointer), or else the program's own printf, which puts them into the log. Any thread may
// install or deliver.

#include <cstdio>
#include <mutex>

// Handler: void (*)(void* user, Level level, const char* text)
template <class Handler>
class messageRoute {
public:
    void install(Handler handler, void* user)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_handler = handler;
        m_user = user;
    }

    template <class Level>
    void deliver(Level level, const char* text)
    {
        Handler handler;
        void* user;
        {
            std::lock_guard<std::mutex> g(m_lock);
            handler = m_handler;
            user = m_user;
        }
        // called outside the lock: a handler may install another one
        if (handler)
            handler(user, level, text);
        else
            printf("%s", text);
    }

private:
    std::mutex m_lock;
    Handler m_handler = nullptr;
    void* m_user = nullptr;
};

// the one route of a handler type in the program
template <class Handler>
messageRoute<Handler>& routeOf()
{
    static messageRoute<Handler> r;
    return r;
}
