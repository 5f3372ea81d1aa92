#include "base/threads/waitForObjects.h"

#include <unistd.h>

#include <vector>

int waitForObject(Win32SyncObject& object, unsigned ms) {
    try {
        return object.waitTimeout(ms) ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

int waitForObjects(int count, Win32SyncObject* objects[], bool waitAll, int ms) {
    if (count < 1 || objects == nullptr) return -1;
    try {
        std::vector<bool> seen(static_cast<size_t>(count), false);
        int seenCount = 0;
        int passes = 0;
        for (;;) {
            for (int i = 0; i < count; ++i) {
                if (seen[static_cast<size_t>(i)]) continue;
                if (objects[i] == nullptr) return -1;
                if (!objects[i]->waitTimeout(0)) continue;
                if (!waitAll) return i + 1;
                seen[static_cast<size_t>(i)] = true;
                if (++seenCount == count) return 1;
            }
            // a time-out of 0 (or any other negative than -1) has had its one test
            if (ms != -1 && ms <= 0) return 0;
            usleep(1000);
            ++passes;
            if (ms != -1 && ms <= passes) return 0;
        }
    } catch (...) {
        return -1;
    }
}
