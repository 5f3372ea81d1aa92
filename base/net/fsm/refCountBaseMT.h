#pragma once
// Base of objects shared between threads through refPtr.

#include <cstdint>

#include "base/threads/mutex.h"

class refCountBaseMT {
public:
    refCountBaseMT() = default;
    refCountBaseMT(const refCountBaseMT&) = delete;
    refCountBaseMT& operator=(const refCountBaseMT&) = delete;
    virtual ~refCountBaseMT() = default;

    void addRef();
    // the new count; deleting at zero is the refPtr's job
    std::uint32_t release();

private:
    std::uint32_t count = 0;
    Wexo_namespace::mutex countLock;
};
