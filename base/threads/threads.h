#pragma once
// Everything of the thread and synchronisation unit at once.

#include "base/threads/conditionVariable.h"
#include "base/threads/event.h"
#include "base/threads/mutex.h"
#include "base/threads/readWriteLock.h"
#include "base/threads/stackLock.h"
#include "base/threads/thread.h"
#include "base/threads/waitForObjects.h"
#include "base/threads/win32SyncObject.h"
