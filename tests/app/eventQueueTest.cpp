#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/eventQueue.h"

TEST(EventQueue, PopsOneCodePerCallOldestFirstAndSignalsExactlyWhileCodesWait) {
    eventQueue queue;
    EXPECT_FALSE(queue.queueEvent().waitFor(0));
    EXPECT_EQ(queue.pop().code, 0u);

    for (std::uint32_t code : {mainMessage::djServerRestart, mainMessage::captureStop, mainMessage::introFileChanged})
        queue.push(code);
    const std::uint32_t expected[] = {4, 2, 10};
    for (std::uint32_t code : expected) {
        // the event is manual reset: looking at it does not consume it
        EXPECT_TRUE(queue.queueEvent().waitFor(0));
        EXPECT_TRUE(queue.queueEvent().waitFor(0));
        EXPECT_EQ(queue.pop().code, code);
    }
    EXPECT_FALSE(queue.queueEvent().waitFor(0));
    EXPECT_EQ(queue.pop().code, 0u);
    EXPECT_EQ(captureStopCode().code, 2u);
    EXPECT_EQ(captureStartCode().code, 1u);
    EXPECT_EQ(makeMsgCode(9).code, 9u);
}

// Producers take a ticket and push under one lock, so the order of pushes is known; the consumer,
// which wakes on the queue's event like the main loop, must see exactly that order.
TEST(EventQueue, KeepsPushOrderAcrossProducerThreads) {
    eventQueue queue;
    constexpr std::uint32_t producers = 5;
    constexpr std::uint32_t perProducer = 300;
    std::mutex ticketLock;
    std::uint32_t nextTicket = 1;
    std::vector<std::thread> threads;
    for (std::uint32_t p = 0; p < producers; ++p) {
        threads.emplace_back([&] {
            for (std::uint32_t i = 0; i < perProducer; ++i) {
                std::lock_guard<std::mutex> hold(ticketLock);
                queue.push(nextTicket++);
            }
        });
    }
    std::vector<std::uint32_t> received;
    while (received.size() < producers * perProducer) {
        ASSERT_TRUE(queue.queueEvent().waitFor(10000)) << "no code arrived";
        const mainMessage m = queue.pop();
        if (m.code != 0) received.push_back(m.code);
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], i + 1) << "position " << i;
    EXPECT_FALSE(queue.queueEvent().waitFor(0));
}
