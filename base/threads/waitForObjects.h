#pragma once
// Waits on one or several objects. A list of events sleeps until one of them is set; a list holding
// any other object (a mutex) tests them every millisecond.

#include "base/threads/win32SyncObject.h"

// 1 when acquired or signalled, 0 when not, -1 when the wait failed
int waitForObject(Win32SyncObject& object, unsigned ms);

// waitAll false: the 1-based index of the first object found signalled, in list order.
// waitAll true: 1 once every object was seen signalled at least once.
// 0 after ms milliseconds (-1: no limit; 0 tests once; for a polled list ms counts the 1 ms passes),
// -1 when a wait failed or the list is empty.
int waitForObjects(int count, Win32SyncObject* objects[], bool waitAll, int ms);
