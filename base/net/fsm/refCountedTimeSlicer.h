#pragma once
// A shared, steppable state machine, and the walk that steps a list of them.

#include <cstddef>
#include <utility>
#include <vector>

#include "base/net/fsm/fsm.h"
#include "base/net/fsm/refCountBaseMT.h"
#include "base/net/fsm/refPtr.h"
#include "base/net/fsm/trigger.h"

template <class T, class TRIGGER>
class refCountedTimeSlicer : public fsm<T, TRIGGER>, public refCountBaseMT {
public:
    template <class... A>
    explicit refCountedTimeSlicer(A&&... arguments) : fsm<T, TRIGGER>(std::forward<A>(arguments)...) {}
    ~refCountedTimeSlicer() override = default;

    TRIGGER timeSlice() { return this->dispatch(T::message_t::makeRun()); }
    TRIGGER shutdown() { return this->dispatch(T::message_t::makeShutdown()); }
};

// Steps every object of the list: again while it asks to, its sockets collected when
// it waits; finished ones are erased afterwards, the highest position first.
template <class OBJECT>
void stepObjectList(std::vector<refPtr<OBJECT> >& list, std::vector<socketOps::tSOCKET>& readSockets,
                    std::vector<socketOps::tSOCKET>& writeSockets) {
    std::vector<std::size_t> finished;
    // the list may not change while it is walked, so index it
    for (std::size_t position = 0; position < list.size(); ++position) {
        refPtr<OBJECT> object = list[position];
        for (;;) {
            trigger result = object->timeSlice();
            if (result.finished) {
                finished.push_back(position);
                break;
            }
            if (!result.runAgain) {
                readSockets.insert(readSockets.end(), result.readSockets.begin(), result.readSockets.end());
                writeSockets.insert(writeSockets.end(), result.writeSockets.begin(), result.writeSockets.end());
                break;
            }
        }
    }
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
    }
}
