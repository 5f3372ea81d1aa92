#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/api/apiLog.h"
#include "admin/api/apiRequests.h"
#include "admin/api/apiServer.h"
#include "admin/vu/vuMeter.h"
#include "base/threads/waitForObjects.h"
#include "tests/admin/api/apiTestStation.h"
#include "config/buildDefaults.h"
#include "tests/support/channelCapture.h"
#include "tests/support/shell.h"

namespace {

using testSupport::quoted;
using testSupport::runShell;

// "admin:s3cret"
const std::string goodAuth = "Authorization: Basic YWRtaW46czNjcmV0";

// the main thread's part, played by the test: every queued request is checked, /api dispatched,
// the other action paths answered with the OK page
class adminServerUnderTest {
public:
    adminServerUnderTest() : server(0, "127.0.0.1"), m_worker([this] { drain(); }) {}
    ~adminServerUnderTest() {
        m_done = true;
        m_worker.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server.port()) + path; }

    apiServer server;

private:
    void drain() {
        while (!m_done) {
            if (waitForObject(server.requestEvent(), 20) != 1) continue;
                        while (!server.listener().requestQueueEmpty()) {
                httpServer_RequestPtr request = server.listener().popRequest();
                if (!apiCheckAuth(request)) continue;
                if (request->code == apiPathApi)
                    apiDispatch(request, apiContext());
                else
                    request->setResponse("<html><body>OK</body></html>", "text/html");
            }
        }
    }
    std::atomic<bool> m_done{false};
    std::thread m_worker;
};

// curl's whole answer, head included
std::string curlAnswer(const std::string& arguments) {
    return runShell("curl -s -i --max-time 10 " + arguments, 20).output;
}

std::string rawExchange(int port, const std::string& request, int limitMs);

TEST(apiServer, credentialsAreRequiredOnEveryPath) {
    apiFixture::station station;
    adminServerUnderTest admin;
    const std::string unauthorized = apiUnauthorizedAnswer();
    EXPECT_EQ(unauthorized.find("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vandrel\"\r\n"), 0u);
    for (const std::string header : {"", "Authorization: Basic X", "Authorization: Foo X", "Authorization: X",
                                     "Authorization: Basic YWRtaW46d3Jvbmc="}) {
        const std::string arguments = (header.empty() ? std::string() : "-H " + quoted(header) + " ");
        EXPECT_EQ(curlAnswer(arguments + quoted(admin.url("/quit"))), unauthorized) << header;
        EXPECT_EQ(curlAnswer(arguments + quoted(admin.url("/vu.bin"))), unauthorized) << header << " on a VU path";
    }
    EXPECT_NE(curlAnswer("-H " + quoted(goodAuth) + " " + quoted(admin.url("/nextsong"))).find("\r\n\r\n<html><body>OK</body></html>"),
              std::string::npos);
    // the right credential in any other scheme, or bare, is refused
    for (const std::string header : {"Authorization: Foo YWRtaW46czNjcmV0", "Authorization: Bearer YWRtaW46czNjcmV0",
                                     "Authorization: Digest YWRtaW46czNjcmV0", "Authorization: YWRtaW46czNjcmV0"})
        EXPECT_EQ(curlAnswer("-H " + quoted(header) + " " + quoted(admin.url("/nextsong"))), unauthorized) << header;
}

TEST(apiServer, anEmptyPasswordLocksEverything) {
    apiFixture::station station("adminpassword=\nadminuser=\n");
    adminServerUnderTest admin;
    // ":" in Base64
    EXPECT_EQ(curlAnswer("-H 'Authorization: Basic Og==' " + quoted(admin.url("/quit"))), apiUnauthorizedAnswer());
    EXPECT_EQ(curlAnswer(quoted(admin.url("/api"))), apiUnauthorizedAnswer());
}

TEST(apiServer, refusedFormsGetTheirOwnEscapedPages) {
    apiFixture::station station;
    adminServerUnderTest admin;
    const std::string auth = "-H " + quoted(goodAuth) + " ";
    const std::string typeA = curlAnswer(auth + "-H 'Content-Type: text/<b>a&b' --data 'op=test&seq=1' " + quoted(admin.url("/api")));
    EXPECT_EQ(typeA.find("HTTP/1.1 415 Unsupported Media Type\r\n"), 0u) << typeA;
    EXPECT_NE(typeA.find("<body>Bad Content Type<p>text/&lt;b&gt;a&amp;b</body></html>"), std::string::npos) << typeA;
    const std::string typeB = curlAnswer(auth + "-H 'Content-Type: text/plain' --data 'op=test&seq=1' " + quoted(admin.url("/api")));
    EXPECT_NE(typeB.find("<p>text/plain</body>"), std::string::npos) << typeB;

    const std::string bad = curlAnswer(auth + "--data 'op=test&a=<b=c' " + quoted(admin.url("/api")));
    EXPECT_EQ(bad.find("HTTP/1.1 400 Bad Request\r\n"), 0u) << bad;
    EXPECT_NE(bad.find("badly formed POST data (a=&lt;b=c)"), std::string::npos) << bad;

    const std::string good = curlAnswer(auth + "--data 'op=test&seq=5' " + quoted(admin.url("/api")));
    EXPECT_NE(good.find("Content-Type:text/xml"), std::string::npos) << good;
    EXPECT_NE(good.find("<response seq=\"5\">"), std::string::npos) << good;
}

TEST(apiServer, thePolicyFileIsServedWithoutCredentials) {
    apiFixture::station station;
    const std::string policy = "<?xml version=\"1.0\"?>\n<cross-domain-policy/>\n";
    gOptions.setOptions({{"flashpolicyfile", station.folder.write("policy.xml", policy)}});
    adminServerUnderTest admin;
    const std::string answer = curlAnswer(quoted(admin.url("/crossdomain.xml")));
    EXPECT_NE(answer.find("Content-Type:text/xml"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), policy);
}

TEST(apiServer, aPolicyFileThatIsNoSmallRegularFileIsNotServed) {
    apiFixture::station station;
    const std::string big = station.folder.write("big.xml", std::string(apiServer::maxPolicyFileBytes + 1, 'x'));
    for (const std::string& file : {big, station.folder.path(), station.folder.file("none.xml")}) {
        gOptions.setOptions({{"flashpolicyfile", file}});
        adminServerUnderTest admin;
        EXPECT_EQ(curlAnswer(quoted(admin.url("/crossdomain.xml"))).find("HTTP/1.0 404"), 0u) << file;
    }
}

// a raw client: the request, then what arrives within the limit
std::string rawExchange(int port, const std::string& request, int limitMs) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p{socket, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char chunk[4096];
            const ssize_t got = ::read(socket, chunk, sizeof chunk);
            if (got <= 0) break;
            received.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(socket);
    return received;
}

TEST(apiServer, aVuPathClosesItsSocketAfterThe401) {
    apiFixture::station station;
    adminServerUnderTest admin;
    for (const char* path : {"/vu.bin", "/vumeterleft", "/vumeterright"}) {
        const auto before = std::chrono::steady_clock::now();
        const std::string received = rawExchange(admin.server.port(), std::string("GET ") + path + " HTTP/1.1\r\n\r\n", 5000);
        EXPECT_EQ(received, apiUnauthorizedAnswer()) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4)) << path << " was left open";
    }
}

TEST(apiServer, warnsOncePerStartAboutAnEmptyOrBuiltInPassword) {
    struct row {
        std::string config;
        std::string warning; // empty: none
    };
    const std::vector<row> rows = {
        {"adminpassword=\n", "stays locked until a password is set"},
        {"adminpassword=" VANDREL_DEFAULT_ADMIN_PASSWORD "\n", "still the built-in default"},
        {"", ""},
    };
    for (const auto& r : rows) {
        apiFixture::station station(r.config);
        testSupport::channelCapture lines(apiLog());
        {
            apiServer server(0, "127.0.0.1");
            // served once, so that its end does not wait for the framework's shutdown limit
            rawExchange(server.port(), "GET /crossdomain.xml HTTP/1.0\r\n\r\n", 2000);
        }
        std::size_t warnings = 0;
        for (const auto& line : lines.lines()) warnings += line.type == 'W' ? 1 : 0;
        EXPECT_EQ(warnings, r.warning.empty() ? 0u : 1u) << r.config;
        if (!r.warning.empty()) {
            EXPECT_TRUE(lines.waitFor(r.warning, 0)) << r.config;
        }
    }
}

TEST(apiServer, theLevelStreamIsHandedOverAfterTheCheck) {
    apiFixture::station station;
    adminServerUnderTest admin;
    vuEnable();
    vuPublishLevels(1, 1);
    std::thread publisher([] {
        for (int i = 0; i < 40; ++i) {
            vuPublishLevels(50, -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const std::string received =
        rawExchange(admin.server.port(), "GET /vu.bin?period=20 HTTP/1.1\r\n" + goodAuth + "\r\n\r\n", 400);
    publisher.join();
    vuShutdown();
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: misc/vq-vu\r\n\r\n";
    ASSERT_EQ(received.compare(0, header.size(), header), 0) << received;
    EXPECT_NE(received.find(std::string("\xA5\x32\xA5\x32", 4), header.size()), std::string::npos) << "mono records";
}

} // namespace
