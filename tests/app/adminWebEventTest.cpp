// The admin server's queued requests answered on the main thread by handleWebEvent with the admin
// API's credential check and dispatch.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "admin/api/apiServer.h"
#include "app/webEvents.h"
#include "tests/admin/api/apiTestStation.h"
#include "tests/support/shell.h"

namespace {

using testSupport::quoted;

// The real credential check is at work here, so curl logs in, and the operation travels as form
// data in the body.
std::string post(int port, const std::string& body) {
    return testSupport::runShell("curl -s -i --max-time 20 -u admin:s3cret --data " + quoted(body) +
                                     " http://127.0.0.1:" + std::to_string(port) + "/api",
                                 30)
        .output;
}

TEST(adminWebEvent, anOperationThatThrowsIsAnswered500AndTheBatchGoesOn) {
    apiFixture::station station;
    apiServer server(0, "127.0.0.1");
    gPlaylistMgr = nullptr; // the list operation then throws
    // Both clients need their own threads, because this thread has to handle the queue before
    // either gets an answer. Which request arrives first is left open.
    auto failing = std::async(std::launch::async, [&] { return post(server.port(), "op=listplaylists&seq=1"); });
    auto next = std::async(std::launch::async, [&] { return post(server.port(), "op=restart&seq=2"); });
    bool restart = false;
    // Repeats until both clients have their output; the 10 ms wait keeps the loop from spinning.
    // handleWebEvent stands on the left of the || on purpose: the other way round, it would no
    // longer be called once restart is true, and a request still waiting would get no answer.
    while (failing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready ||
           next.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        restart = handleWebEvent(&server) || restart;
    const std::string failed = failing.get();
    const std::string answered = next.get();
    EXPECT_EQ(failed.find("HTTP/1.1 500 Internal Server Error\r\n"), 0u) << failed;
    EXPECT_NE(failed.find("no playlist manager"), std::string::npos) << failed;
    EXPECT_NE(answered.find("<response seq=\"2\">"), std::string::npos) << answered;
    EXPECT_TRUE(restart);
    EXPECT_FALSE(handleWebEvent(nullptr));
}

} // namespace
