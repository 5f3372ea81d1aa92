/*
 * Runs the test server against independent HTTP clients, a Python script and the curl command,
 * each started through the shell. The script plays one named scenario a run and reports through
 * its exit status; for curl the printed output is compared as well. The server lives in the test
 * process and takes a port of its own, which is passed on the command line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/base/net/http/testHttpServer.h"
#include "tests/support/paths.h"
#include "tests/support/shell.h"

namespace {

using namespace httpTest;

using testSupport::runShell;

// every client run is bounded by this
const int kClientSeconds = 60;

// Built from the source directory, so the tests can be started from any working directory.
std::string clientScript() { return testSupport::sourceDir() + "/tests/base/net/http/httpClients.py"; }

struct scenario {
    const char* name;
    std::uint32_t idleMs;
};

// GoogleTest finds this by its name and argument type and shows the scenario's name in place of
// raw bytes.
void PrintTo(const scenario& s, std::ostream* out) { *out << s.name; }

class pythonClients : public ::testing::TestWithParam<scenario> {};

TEST_P(pythonClients, behaveAsTheProtocolSays) {
    serverOptions options;
    // The same value goes to both server timeouts and, as the last argument, to the script, so
    // both sides agree on when a silent connection is given up.
    options.idleTimeoutMs = GetParam().idleMs;
    options.headDeadlineMs = GetParam().idleMs;
    testServer server(options);
    const auto result = runShell("python3 " + clientScript() + " " + std::to_string(server.port()) + " " + GetParam().name + " " +
                                     std::to_string(GetParam().idleMs),
                                 kClientSeconds);
    EXPECT_EQ(result.status, 0) << result.output;
}

// The stall scenario gets 400 ms so that the timeout strikes within the test; the others get 60 s,
// as long as the whole run may take. The names become part of the test names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(scenarios, pythonClients,
                         ::testing::Values(scenario{"keepalive", 60000}, scenario{"connectionFate", 60000}, scenario{"chunked", 60000},
                                           scenario{"pipelined", 60000}, scenario{"bytewise", 60000}, scenario{"stall", 400},
                                           scenario{"oversized", 60000}),
                         [](const ::testing::TestParamInfo<scenario>& info) { return std::string(info.param.name); });

TEST(curlClient, getsEveryKindOfAnswer) {
    testServer server;
    // Less than the 60 s of the shell, so a stuck transfer ends with curl's own error status
    // first.
    const std::string base = "curl -s --max-time 20 ";
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    struct {
        std::string options;
        std::string path;
        std::vector<std::string> expected; // the whole output, or pieces of it when several
    } cases[] = {
        {"", "/content", {"hello"}},
        {"", "/file", {kFileBody}},
        {"-o /dev/null -w %{http_code}", "/missing", {"404"}},
        {"-o /dev/null -w %{http_code}", "/unregistered", {"404"}},
        {"", "/cb", {"cb"}},
        {"-0", "/content", {"hello"}},
        {"-d 'x=1&y=2'", "'/app?a=%41'", {"params=a=A", "body=x=1&y=2", "content-type:application/x-www-form-urlencoded"}},
    };
    for (const auto& c : cases) {
        const auto result = runShell(base + c.options + " " + url + c.path, kClientSeconds);
        const std::string& output = result.output;
        // curl also exits with 0 on a 404 unless told to fail, so this holds for the missing paths
        // too.
        EXPECT_EQ(result.status, 0) << c.path;
        if (c.expected.size() == 1) {
            EXPECT_EQ(output, c.expected[0]) << c.path;
            continue;
        }
        for (const std::string& piece : c.expected) EXPECT_NE(output.find(piece), std::string::npos) << output;
    }
}

TEST(curlClient, reusesTheConnectionAndUploadsInChunks) {
    testServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    // a second transfer on the kept connection opens nothing new
    auto result = runShell("curl -s --max-time 20 -o /dev/null -o /dev/null -w '%{num_connects};' " + url + "/content " + url + "/app",
                           kClientSeconds);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "1;0;");

    // printf adds no line end and --data-binary sends its input unchanged, so the body is exactly
    // the text looked for below.
    result = runShell("printf 'chunked upload' | curl -s --max-time 20 -H 'Transfer-Encoding: chunked' --data-binary @- " + url + "/app",
                      kClientSeconds);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("body=chunked upload"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("transfer-encoding:chunked"), std::string::npos) << result.output;
}

} // namespace
