#pragma once
// An encoder class joined with its own thread. Destroying a started one joins the thread before the
// encoder's state (codec, buffers, ring) goes away.

#include <utility>

#include "audio/encoders/framework/abstractEncoder.h"
#include "base/threads/thread.h"

template <class T>
class specific_encoder : private Tthread<T>, public abstractEncoder {
public:
    template <class... Args>
    explicit specific_encoder(Args&&... args) : Tthread<T>(std::forward<Args>(args)...)
    {
    }

    void setup() override { T::setup(); }
    void startThread(const std::string& name) override { Tthread<T>::start(name); }
    void joinThread() override { thread_CORE::join(); }
    lockedRingBuffer& outputRing() override { return T::outputRing(); }
    uint32_t bitRate() const override { return T::bitRate(); }
    std::chrono::microseconds codecDelay() const override { return T::codecDelay(); }
    std::chrono::microseconds heldAudio() const override { return T::heldAudio(); }
};
