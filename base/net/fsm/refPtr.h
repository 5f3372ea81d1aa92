#pragma once
// A counted reference to a refCountBaseMT object; the last one deletes it.

#include <utility>

template <class T>
class refPtr {
public:
    refPtr() = default;
    refPtr(T* object) : pointer(object) {
        if (pointer) pointer->addRef();
    }
    refPtr(const refPtr& other) : pointer(other.pointer) {
        if (pointer) pointer->addRef();
    }
    template <class U>
    refPtr(const refPtr<U>& other) : pointer(other.get()) {
        if (pointer) pointer->addRef();
    }
    ~refPtr() { drop(pointer); }

    refPtr& operator=(const refPtr& other) {
        if (pointer == other.pointer) return *this;
        // take the new reference first: other may be owned by the object being released
        T* incoming = other.pointer;
        if (incoming) incoming->addRef();
        T* outgoing = pointer;
        pointer = incoming;
        drop(outgoing);
        return *this;
    }

    T* get() const { return pointer; }
    T* operator->() const { return pointer; }
    T& operator*() const { return *pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    bool operator==(const refPtr& other) const { return pointer == other.pointer; }
    bool operator!=(const refPtr& other) const { return pointer != other.pointer; }

private:
    static void drop(T* object) {
        if (object && object->release() == 0) delete object;
    }

    T* pointer = nullptr;
};
