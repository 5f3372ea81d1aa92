// How Portle waits: asleep without clients, a request answered as soon as it is whole, a head that must
// come whole within its time, and a full server that makes room for a new client.

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/base/net/portle/portlePageFixture.h"
#include "tests/base/net/portle/portleTestSupport.h"

namespace {

// context switches of this process's threads of the given name, summed
long switchesOf(const std::string& name, int* threads = nullptr) {
    long total = 0;
    int found = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string seen;
        std::getline(comm, seen);
        if (seen != name) continue;
        ++found;
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    closedir(tasks);
    if (threads) *threads = found;
    return total;
}

int heldPage(const char*, char* buffer, std::uint64_t* length, void*, portleConnection* connection) {
    portle_holdAnswer(connection, 3000);
    std::snprintf(connection->headerBuffer, sizeof(connection->headerBuffer), "HTTP/1.0 200 OK\r\n\r\n");
    std::memcpy(buffer, "late", 4);
    *length = 4;
    return 200;
}

bool closedByPeer(int s) {
    char byte;
    const ssize_t got = recv(s, &byte, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class portleWait : public portlePageFixture {
protected:
    void setHeadTimeout(std::uint32_t millis) {
        pthread_mutex_lock(&server->lock);
        server->headTimeoutMillis = millis;
        pthread_mutex_unlock(&server->lock);
        portle_wake(server);
    }
};

} // namespace

TEST_F(portleWait, withoutClientsOrRatesItsThreadsSleep) {
    // one request so that the thread has passed its start
    EXPECT_EQ(splitAnswer(rawExchange(server->port, "GET /page HTTP/1.0\r\n\r\n")).body, "ok");
    usleep(100000);
    int threads = 0;
    const long before = switchesOf("portle", &threads);
    ASSERT_EQ(threads, 1);
    usleep(1500000);
    EXPECT_LE(switchesOf("portle") - before, 3);
    // no page has a rate: no bandwidth thread
    switchesOf("portle:bw", &threads);
    EXPECT_EQ(threads, 0);

    // once a page had a rate the bandwidth thread exists, and sleeps again when none has one
    ASSERT_EQ(portle_setPageRate(server, "/page", 64000, 0), 1);
    usleep(100000);
    switchesOf("portle:bw", &threads);
    EXPECT_EQ(threads, 1);
    ASSERT_EQ(portle_setPageRate(server, "/page", 0, 0), 1);
    usleep(500000);
    const long idle = switchesOf("portle:bw");
    usleep(1500000);
    EXPECT_LE(switchesOf("portle:bw") - idle, 3);
}

TEST_F(portleWait, aWholeRequestIsAnsweredAtOnce) {
    // several lines, since one line is read per pass: a periodic pass would add its period for each
    const std::string request =
        "GET /page HTTP/1.0\r\nHost: x\r\nUser-Agent: t\r\nAccept: */*\r\nX-One: 1\r\nX-Two: 2\r\n\r\n";
    std::vector<std::uint64_t> micros;
    for (int i = 0; i < 15; ++i) {
        const int s = connectLoopback(server->port);
        ASSERT_GE(s, 0);
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        const std::string answer = readUntilClosed(s);
        clock_gettime(CLOCK_MONOTONIC, &end);
        close(s);
        ASSERT_EQ(splitAnswer(answer).body, "ok");
        micros.push_back(static_cast<std::uint64_t>((end.tv_sec - start.tv_sec) * 1000000L +
                                                    (end.tv_nsec - start.tv_nsec) / 1000));
    }
    std::sort(micros.begin(), micros.end());
    EXPECT_LT(micros[micros.size() / 2], 10000u) << "median in microseconds";
    EXPECT_LT(micros.back(), 1000000u);
}

TEST_F(portleWait, aHeadMustBeWholeInItsTimeHoweverItTrickles) {
    setHeadTimeout(600);
    const int trickler = connectLoopback(server->port);
    const int silent = connectLoopback(server->port);
    ASSERT_GE(trickler, 0);
    ASSERT_GE(silent, 0);
    const std::uint64_t start = monotonicMillis();
    const std::string head = "GET /page HTTP/1.0\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
    bool cut = false;
    for (std::size_t i = 0; i < head.size() && !cut; ++i) {
        cut = send(trickler, &head[i], 1, MSG_NOSIGNAL) != 1;
        usleep(50000); // a byte every 50 ms: progress all the time, never a whole head
        pollfd ended{trickler, POLLIN, 0};
        if (poll(&ended, 1, 0) == 1) cut = true;
    }
    EXPECT_TRUE(cut);
    EXPECT_TRUE(closedByPeer(trickler));
    const std::uint64_t after = monotonicMillis() - start;
    EXPECT_GE(after, 550u);
    EXPECT_LT(after, 5000u);
    EXPECT_TRUE(closedByPeer(silent));
    close(trickler);
    close(silent);
    // a client whose head comes whole in time is served
    EXPECT_EQ(splitAnswer(rawExchange(server->port, "GET /page HTTP/1.0\r\n\r\n")).body, "ok");
}

TEST_F(portleWait, aFullServerGivesTheSlotOfItsOldestUnfinishedHead) {
    std::vector<int> silent;
    for (int i = 0; i < 16; ++i) {
        // two addresses, since one holds eight at most
        const int s = connectLoopback(server->port, i % 2 ? "127.0.0.2" : "127.0.0.3");
        ASSERT_GE(s, 0);
        silent.push_back(s);
        // accepted in this order
        waitForLive(i + 1);
    }
    ASSERT_EQ(live(), 16);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(splitAnswer(rawExchange(server->port, "GET /page HTTP/1.0\r\n\r\n")).body, "ok");
        EXPECT_TRUE(closedByPeer(silent[static_cast<std::size_t>(round)]));
        // full again, the newest last
        silent.push_back(connectLoopback(server->port, round % 2 ? "127.0.0.2" : "127.0.0.3"));
        waitForLive(16);
        ASSERT_EQ(live(), 16);
    }
    // the younger ones still hold their slots
    pollfd still{silent[3], POLLIN, 0};
    EXPECT_EQ(poll(&still, 1, 0), 0);
    for (int s : silent) close(s);
}

TEST_F(portleWait, aHeldAnswerWaitsWithoutWakingTheThreadAndGoesWithAResetPeer) {
    ASSERT_EQ(portle_addStreamPage(server, "/held", nullptr, heldPage), 1);
    const std::uint64_t start = monotonicMillis();
    const httpAnswer answer = splitAnswer(rawExchange(server->port, "GET /held HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(answer.body, "late");
    EXPECT_GE(monotonicMillis() - start, 2900u);

    // a peer that resets its connection while the answer is held: the slot goes, the thread sleeps
    const int s = connectLoopback(server->port);
    ASSERT_GE(s, 0);
    const std::string request = "GET /held HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    usleep(200000);
    const long before = switchesOf("portle");
    linger reset{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(s);
    waitForLive(0);
    EXPECT_EQ(live(), 0);
    usleep(1000000);
    EXPECT_LE(switchesOf("portle") - before, 10);
}
