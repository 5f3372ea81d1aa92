#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/base/net/http/testHttpServer.h"

namespace {

using namespace httpTest;

// Runs a command (bounded by timeout(1)) and gives its standard output and exit status.
std::string run(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = ::popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    const int raw = ::pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

std::string clientScript() {
    const char* source = std::getenv("VANDREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/base/net/http/httpClients.py";
}

struct scenario {
    const char* name;
    std::uint32_t idleMs;
};

void PrintTo(const scenario& s, std::ostream* out) { *out << s.name; }

class pythonClients : public ::testing::TestWithParam<scenario> {};

TEST_P(pythonClients, behaveAsTheProtocolSays) {
    serverOptions options;
    options.idleTimeoutMs = GetParam().idleMs;
    testServer server(options);
    int status = 0;
    const std::string output = run("python3 " + clientScript() + " " + std::to_string(server.port()) + " " + GetParam().name + " " +
                                       std::to_string(GetParam().idleMs),
                                   status);
    EXPECT_EQ(status, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(scenarios, pythonClients,
                         ::testing::Values(scenario{"keepalive", 60000}, scenario{"connectionFate", 60000}, scenario{"chunked", 60000},
                                           scenario{"pipelined", 60000}, scenario{"bytewise", 60000}, scenario{"stall", 400},
                                           scenario{"oversized", 60000}),
                         [](const ::testing::TestParamInfo<scenario>& info) { return std::string(info.param.name); });

TEST(curlClient, getsEveryKindOfAnswer) {
    testServer server;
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
        {"-o /dev/null -w %{http_code}", "/unregistered", {"200"}},
        {"", "/cb", {"cb"}},
        {"-0", "/content", {"hello"}},
        {"-d 'x=1&y=2'", "'/app?a=%41'", {"params=a=A", "body=x=1&y=2", "content-type:application/x-www-form-urlencoded"}},
    };
    for (const auto& c : cases) {
        int status = 0;
        const std::string output = run(base + c.options + " " + url + c.path, status);
        EXPECT_EQ(status, 0) << c.path;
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
    int status = 0;
    // a second transfer on the kept connection opens nothing new
    std::string output = run("curl -s --max-time 20 -o /dev/null -o /dev/null -w '%{num_connects};' " + url + "/content " + url + "/app", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "1;0;");

    output = run("sh -c \"printf 'chunked upload' | curl -s --max-time 20 -H 'Transfer-Encoding: chunked' --data-binary @- " + url + "/app\"", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("body=chunked upload"), std::string::npos) << output;
    EXPECT_NE(output.find("transfer-encoding:chunked"), std::string::npos) << output;
}

} // namespace
