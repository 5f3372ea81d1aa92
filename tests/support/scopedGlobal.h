#pragma once
// Installs an object as the process's one (gDjMgr, gDecodedDataDistributor, ...) for a scope and puts the
// previous value back at its end, so a failing assertion never leaves a dangling global behind.

#include <functional>
#include <vector>

namespace testSupport {

template <class T>
class scopedGlobal {
public:
    scopedGlobal(T*& global, T* object) : m_global(global), m_previous(global) { m_global = object; }
    ~scopedGlobal() { m_global = m_previous; }
    scopedGlobal(const scopedGlobal&) = delete;
    scopedGlobal& operator=(const scopedGlobal&) = delete;

private:
    T*& m_global;
    T* m_previous;
};

template <class T>
scopedGlobal(T*&, T*) -> scopedGlobal<T>;

// The same for objects made one after another: each install is undone, the last first, by restoreAll or
// at the end.
class globalInstalls {
public:
    globalInstalls() = default;
    ~globalInstalls() { restoreAll(); }
    globalInstalls(const globalInstalls&) = delete;
    globalInstalls& operator=(const globalInstalls&) = delete;

    template <class T>
    void install(T*& global, T* object)
    {
        T* previous = global;
        global = object;
        m_restore.push_back([&global, previous] { global = previous; });
    }
    void restoreAll()
    {
        while (!m_restore.empty()) {
            m_restore.back()();
            m_restore.pop_back();
        }
    }

private:
    std::vector<std::function<void()>> m_restore;
};

} // namespace testSupport
