#pragma once
// A Portle server of 16 connections with one callback page "/page" that answers "ok".

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "base/net/portle/portlePages.h"
#include "base/net/portle/portleServer.h"

class portlePageFixture : public ::testing::Test {
protected:
    static int answerPage(const char*, char* buffer, std::uint64_t* length, void*) {
        std::memcpy(buffer, "ok", 2);
        *length = 2;
        return 1;
    }
    void SetUp() override {
        server = portle_create(0, 16, nullptr, nullptr, 4096);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(portle_addPage(server, "/page", "text/plain", nullptr, answerPage), 1);
    }
    void TearDown() override { EXPECT_EQ(portle_destroy(server), 1); }
    int live() {
        pthread_mutex_lock(&server->lock);
        const int n = server->liveConnections;
        pthread_mutex_unlock(&server->lock);
        return n;
    }
    // waits up to 2 s for the server to hold n connections
    void waitForLive(int n) {
        for (int tries = 0; tries < 1000 && live() != n; ++tries) usleep(2000);
    }
    portleServer* server = nullptr;
};
