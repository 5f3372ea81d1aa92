#include "app/run.h"

#include <memory>

#include "app/configSeam.h"
#include "app/eventQueue.h"
#include "base/logging/logger.h"
#include "base/service/processEvents.h"
#include "base/threads/event.h"
#include "base/threads/waitForObjects.h"

int run(stdServiceBase&) {
    for (const auto& text : configSeam::loadMessageList()) gLogger->post(Wexo_logger::warningMessage(text));

    auto queue = std::make_unique<eventQueue>();
    gEventQueue = queue.get();
    // stands for the admin server's request event until there is an admin server; never set
    event adminServerEvent(false);
    Win32SyncObject* waitList[] = {&gStopEvent,           &gNextSongEvent,      &gRotateLogEvent,
                                   &gReloadPlaylistEvent, &gToggleShuffleEvent, &adminServerEvent,
                                   &queue->queueEvent()};
    const int waitCount = static_cast<int>(sizeof(waitList) / sizeof(waitList[0]));

    for (bool running = true; running;) {
        switch (waitForObjects(waitCount, waitList, false, 1000)) {
        case 1:
            running = false;
            break;
        case 3:
            gLogger->post(Wexo_logger::rotateMessage());
            break;
        case 7:
            queue->pop(); // one code per pass; no code has a handler yet
            break;
        default:
            break;
        }
    }

    gEventQueue = nullptr;
    configSeam::resetAll();
    return 0;
}
