#pragma once
// A shared, steppable state machine, and the walk that steps a list of them.

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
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

// What a walk does with an object that keeps asking to run again, and with one that throws.
struct stepLimits {
    int maxSlices = 0; // 0: as often as it asks; else it waits for the next walk after this many
    // empty: a failure goes to the walk's caller; else it gets the text and the walk goes on with the
    // next object, leaving the failed one in the list
    std::function<void(const std::string&)> onFailure;
};

// Steps every object of the list: again while it asks to, the sockets it waits on collected into
// `waits` when it waits; finished ones are erased afterwards, the highest position first.
template <class OBJECT>
void stepObjectList(std::vector<refPtr<OBJECT> >& list, trigger& waits, const stepLimits& limits = {}) {
    std::vector<std::size_t> finished;
    // the list may not change while it is walked, so index it
    for (std::size_t position = 0; position < list.size(); ++position) {
        refPtr<OBJECT> object = list[position];
        trigger result;
        try {
            for (int slice = 1;; ++slice) {
                result = object->timeSlice();
                if (result.finished || !result.runAgain || (limits.maxSlices > 0 && slice >= limits.maxSlices)) break;
            }
        } catch (const std::exception& failure) {
            if (!limits.onFailure) throw;
            limits.onFailure(failure.what());
            continue;
        } catch (...) {
            if (!limits.onFailure) throw;
            limits.onFailure("unknown exception");
            continue;
        }
        if (result.finished) {
            finished.push_back(position);
        } else if (!result.runAgain) {
            waits.readSockets.insert(waits.readSockets.end(), result.readSockets.begin(), result.readSockets.end());
            waits.writeSockets.insert(waits.writeSockets.end(), result.writeSockets.begin(), result.writeSockets.end());
            waits.watchSockets.insert(waits.watchSockets.end(), result.watchSockets.begin(), result.watchSockets.end());
        }
    }
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
    }
}

// The same walk for objects that wait on read and write sockets only.
template <class OBJECT>
void stepObjectList(std::vector<refPtr<OBJECT> >& list, std::vector<socketOps::tSOCKET>& readSockets,
                    std::vector<socketOps::tSOCKET>& writeSockets, const stepLimits& limits = {}) {
    trigger waits;
    stepObjectList(list, waits, limits);
    readSockets.insert(readSockets.end(), waits.readSockets.begin(), waits.readSockets.end());
    writeSockets.insert(writeSockets.end(), waits.writeSockets.begin(), waits.writeSockets.end());
}
