#pragma once
// Installs an object as the process's one (gDjMgr, gDecodedDataDistributor, ...) for a scope and puts the
// previous value back at its end, so a failing assertion never leaves a dangling global behind.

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

} // namespace testSupport
