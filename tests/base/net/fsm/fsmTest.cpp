/*
 * Tests the state machine template, the reference-counted pointer and the walk that steps a list
 * of machines. Small state classes serve as probes: one writes down its messages, one plays back
 * planned triggers and one throws. A trigger returned by a state tells the walk whether to erase
 * the machine, run it again or collect the sockets it waits on. Destruction is counted through
 * references to local integers, which are declared first so that they outlive the objects.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/net/fsm/refCountedTimeSlicer.h"

namespace {

// Records every message each state receives.
class recorder {
public:
    typedef fsmMessage message_t;

    explicit recorder(std::vector<std::string>& journal) : log(journal) {}

    trigger startState(const message_t& m) { return note("start", m); }
    trigger otherState(const message_t& m) { return note("other", m); }

    // Takes a member function as the next state and hands it to the machine that this object
    // belongs to.
    void moveTo(trigger (recorder::*next)(const message_t&)) { machineOf<trigger>(*this).transition(next); }

private:
    trigger note(const char* state, const message_t& m) {
        // Indexed by the message kind, so the order of the names must match the numbering of the
        // kinds.
        static const char* kinds[] = {"exit", "enter", "run", "shutdown"};
        log.push_back(std::string(state) + ":" + kinds[m.kind]);
        // A default trigger is neither finished nor asks to run again.
        return trigger();
    }

    std::vector<std::string>& log;
};

typedef refCountedTimeSlicer<recorder, trigger> recorderMachine;

// The first state receives "run" with no "enter" before it, and moving to the state already held
// adds nothing. A real move sends "exit" to the old state and then "enter" to the new one;
// shutdown goes to the current state.
TEST(fsm, transitionSendsExitThenEnterAndNothingForTheSameState) {
    std::vector<std::string> journal;
    recorderMachine machine(journal);
    machine.timeSlice();
    machine.moveTo(&recorder::startState);
    EXPECT_EQ(journal, (std::vector<std::string>{"start:run"}));
    machine.moveTo(&recorder::otherState);
    machine.timeSlice();
    machine.shutdown();
    EXPECT_EQ(journal, (std::vector<std::string>{"start:run", "start:exit", "other:enter", "other:run", "other:shutdown"}));
}

// Counts its own destruction; may hold a reference to another object.
class counted : public refCountBaseMT {
public:
    explicit counted(int& destroyed) : tally(destroyed) {}
    ~counted() override { ++tally; }
    // Lets one object own another, which the assignment test below needs.
    refPtr<counted> held;

private:
    int& tally;
};

TEST(refPtr, countsReferencesAndDeletesWithTheLast) {
    int destroyed = 0;
    counted* raw = new counted(destroyed);
    {
        refPtr<counted> first(raw);
        refPtr<counted> second = first;
        second = first; // the same pointer: no change
        // Two references exist here, so release returns the 1 that is left. The addRef on the next
        // line restores the count; without it the object would be deleted while a reference is
        // still in scope.
        EXPECT_EQ(raw->release(), 1u);
        raw->addRef();
        refPtr<counted> third;
        third = second;
        EXPECT_TRUE(third == first);
    }
    EXPECT_EQ(destroyed, 1);

    int neverTaken = 0;
    counted* loose = new counted(neverTaken);
    // A new object has no owner until a refPtr takes it. The taker below is its first and last
    // reference, so leaving that scope deletes it.
    EXPECT_EQ(neverTaken, 0);
    { refPtr<counted> taker(loose); }
    EXPECT_EQ(neverTaken, 1);
}

TEST(refPtr, assignmentFromAReferenceOwnedByTheReleasedObject) {
    int destroyed = 0;
    refPtr<counted> slot(new counted(destroyed));
    slot->held = refPtr<counted>(new counted(destroyed));
    // releasing the old object also releases the reference being assigned from
    slot = slot->held;
    // Only the outer object is gone. The assignment has to secure the inner one before it lets go
    // of the outer, or both would have been deleted.
    EXPECT_EQ(destroyed, 1);
    ASSERT_TRUE(static_cast<bool>(slot));
    // A result of 0 shows that slot held the only reference. Calling release directly does not
    // delete the object, so addRef can put the count back for slot's destructor.
    EXPECT_EQ(slot->release(), 0u);
    slot->addRef();
}

TEST(refPtr, copiesOnManyThreadsKeepTheCount) {
    int destroyed = 0;
    refPtr<counted> shared(new counted(destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Captured by value, so each thread owns a reference of its own while it makes and drops
        // copies 2000 times.
        threads.emplace_back([shared]() {
            for (int i = 0; i < 2000; ++i) {
                refPtr<counted> copy = shared;
                refPtr<counted> other;
                other = copy;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(destroyed, 0);
    // After the joins only the local reference is left; a lost or doubled count would show up
    // here.
    EXPECT_EQ(shared->release(), 0u);
    shared->addRef();
}

// Answers each run with a fixed plan of triggers.
class scripted {
public:
    typedef fsmMessage message_t;

    scripted(std::vector<trigger> plan, int& destroyed) : steps(std::move(plan)), tally(destroyed) {}
    ~scripted() { ++tally; }

    // Takes the next planned trigger off the front. Once the plan is used up it returns a default
    // trigger, which neither ends the machine nor runs it again.
    trigger startState(const message_t&) {
        ++calls;
        if (steps.empty()) return trigger();
        trigger next = steps.front();
        steps.erase(steps.begin());
        return next;
    }

    int calls = 0;

private:
    std::vector<trigger> steps;
    int& tally;
};

trigger finishedTrigger() {
    trigger t;
    t.finished = true;
    return t;
}

trigger againTrigger() {
    trigger t;
    t.runAgain = true;
    return t;
}

// The machine stays in the list, and its sockets are handed to the caller to wait on.
trigger waitingOn(int readSocket, int writeSocket) {
    trigger t;
    t.readSockets.push_back(readSocket);
    t.writeSockets.push_back(writeSocket);
    return t;
}

// In a single walk the first machine finishes at once, the second after three runs, and the third
// runs twice before it waits. Two are destroyed, and the survivor moves to the front of the list
// with its sockets 5 and 6 collected.
TEST(stepObjectList, erasesFinishedObjectsAndCollectsTheSocketsOfWaitingOnes) {
    typedef refCountedTimeSlicer<scripted, trigger> machine;
    int destroyed = 0;
    std::vector<refPtr<machine> > list;
    list.push_back(new machine(std::vector<trigger>{finishedTrigger()}, destroyed));
    list.push_back(new machine(std::vector<trigger>{againTrigger(), againTrigger(), finishedTrigger()}, destroyed));
    list.push_back(new machine(std::vector<trigger>{againTrigger(), waitingOn(5, 6)}, destroyed));
    // Kept as a plain pointer, so the check by address adds no reference.
    machine* survivor = list[2].get();

    std::vector<socketOps::tSOCKET> reads, writes;
    stepObjectList(list, reads, writes);
    EXPECT_EQ(destroyed, 2);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].get(), survivor);
    EXPECT_EQ(survivor->calls, 2);
    EXPECT_EQ(reads, std::vector<socketOps::tSOCKET>{5});
    EXPECT_EQ(writes, std::vector<socketOps::tSOCKET>{6});
    EXPECT_FALSE(trigger().finished || trigger().runAgain);
}

// Throws at every run when it breaks; otherwise waits on a socket.
class throwing {
public:
    typedef fsmMessage message_t;

    explicit throwing(bool breaks = true) : m_breaks(breaks) {}
    trigger startState(const message_t&) {
        // Counted before the throw, so failed runs are included.
        ++calls;
        if (m_breaks) throw std::runtime_error("step broke");
        return waitingOn(9, 10);
    }
    int calls = 0;

private:
    bool m_breaks;
};

// The HTTP client's walk: an endless runner waits for the next walk after the cap, and one object's
// failure is reported without ending the walk for the others.
TEST(stepObjectList, aCapOfSlicesAndAFailureHandlerKeepTheWalkGoing) {
    typedef refCountedTimeSlicer<scripted, trigger> machine;
    int destroyed = 0;
    std::vector<refPtr<machine> > list;
    // Twenty requests to run again against a cap of five: the walk leaves after five calls and
    // keeps the machine in the list. Its trigger names no sockets, so only 7 from the second
    // machine is collected.
    list.push_back(new machine(std::vector<trigger>(20, againTrigger()), destroyed));
    list.push_back(new machine(std::vector<trigger>{waitingOn(7, 8)}, destroyed));
    machine* endless = list[0].get();

    stepLimits limits;
    limits.maxSlices = 5;
    std::vector<socketOps::tSOCKET> reads, writes;
    stepObjectList(list, reads, writes, limits);
    EXPECT_EQ(endless->calls, 5);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(reads, std::vector<socketOps::tSOCKET>{7});

    typedef refCountedTimeSlicer<throwing, trigger> broken;
    std::vector<refPtr<broken> > failing{new broken(true), new broken(false)};
    std::vector<std::string> failures;
    limits.onFailure = [&failures](const std::string& text) { failures.push_back(text); };
    stepObjectList(failing, reads, writes, limits);
    EXPECT_EQ(failures, std::vector<std::string>{"step broke"});
    // A machine that threw is reported but stays in the list.
    EXPECT_EQ(failing.size(), 2u);
    EXPECT_EQ(failing[1]->calls, 1) << "the walk went on past the failure";
    // Without a handler the same exception leaves the walk and reaches the caller.
    limits.onFailure = nullptr;
    EXPECT_THROW(stepObjectList(failing, reads, writes, limits), std::runtime_error);
}

TEST(stepObjectList, aWalkIntoATriggerCollectsTheWatchedSocketsToo) {
    typedef refCountedTimeSlicer<scripted, trigger> machine;
    int destroyed = 0;
    trigger held = waitingOn(5, 6);
    held.watchSockets.push_back(9);
    std::vector<refPtr<machine> > list;
    list.push_back(new machine(std::vector<trigger>{held}, destroyed));
    list.push_back(new machine(std::vector<trigger>{waitingOn(7, 8)}, destroyed));
    trigger waits;
    // An entry that is already there must survive: the walk appends, which gives 3, 5, 7 in list
    // order.
    waits.readSockets.push_back(3);
    stepObjectList(list, waits);
    EXPECT_EQ(waits.readSockets, (std::vector<socketOps::tSOCKET>{3, 5, 7}));
    EXPECT_EQ(waits.writeSockets, (std::vector<socketOps::tSOCKET>{6, 8}));
    EXPECT_EQ(waits.watchSockets, std::vector<socketOps::tSOCKET>{9});
}

} // namespace
