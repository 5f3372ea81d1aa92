#pragma once
// A state machine whose states are member functions of the class it extends.

#include <cstdint>
#include <utility>

// The message a state receives. The listener also knows shutdown.
struct fsmMessage {
    enum : std::uint32_t { EXIT = 0, ENTER = 1, RUN = 2, SHUTDOWN = 3 };
    std::uint32_t kind;

    static fsmMessage makeExit() { return fsmMessage{EXIT}; }
    static fsmMessage makeEnter() { return fsmMessage{ENTER}; }
    static fsmMessage makeRun() { return fsmMessage{RUN}; }
    static fsmMessage makeShutdown() { return fsmMessage{SHUTDOWN}; }
};

// T supplies message_t, the first state T::startState and states of type state_t.
template <class T, class TRIGGER>
class fsm : public T {
public:
    typedef TRIGGER (T::*state_t)(const typename T::message_t&);

    template <class... A>
    explicit fsm(A&&... arguments) : T(std::forward<A>(arguments)...), currentState(&T::startState) {}

    // exit to the old state, enter to the new; nothing when the state stays
    void transition(state_t next) {
        if (next == currentState) return;
        call(currentState, T::message_t::makeExit());
        currentState = next;
        call(currentState, T::message_t::makeEnter());
    }

    TRIGGER dispatch(const typename T::message_t& message) { return call(currentState, message); }

    state_t state() const { return currentState; }

private:
    TRIGGER call(state_t s, const typename T::message_t& message) { return (static_cast<T*>(this)->*s)(message); }

    state_t currentState;
};

// The machine a state class lives in; every such class is only ever made inside an fsm.
template <class TRIGGER, class T>
fsm<T, TRIGGER>& machineOf(T& self) {
    return static_cast<fsm<T, TRIGGER>&>(self);
}
