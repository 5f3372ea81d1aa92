/*
 * Operations are sent through ask as name and value pairs, and the XML text that comes back is
 * compared whole or by fragments. After that the tests read the globals an operation works on,
 * because a correct answer alone does not show that the change was stored or held back. Each test
 * builds a station before its first request; it supplies the options and the two endpoints the
 * expected texts rely on. The restart flag, the stop request, the logger and the capture state
 * outlive a single request, so several tests set or clear them by hand between steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/api/apiAnswer.h"
#include "admin/logbuffer/apiLogElement.h"
#include "audio/capture/capture.h"
#include "audio/decodethread/decode.h"
#include "base/util/stopFlag.h"
#include "tests/admin/api/apiTestStation.h"

namespace {

using apiFixture::ask;
using apiFixture::hostile;
using apiFixture::xmlProblems;

// spelled out: a constant of another file may not be built yet while this one is
const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<response seq=\"1\">\n";

TEST(apiOperations, testEchoesEveryFieldInNameOrder) {
    apiFixture::station station;
    // The fields go in as seq, op, x and must come back as op, seq, x, so the order is that of the
    // names and not of arrival. The seq value 7& is needed in two places, as an attribute and as a
    // param value, and must be escaped in both.
    const std::string answer = ask({{"seq", "7&"}, {"op", "test"}, {"x", hostile}});
    EXPECT_EQ(answer, apiXmlHeader + "<response seq=\"7&amp;\">\n<data>\n"
                                     "<param>\n<key>op</key><value>test</value></param>\n"
                                     "<param>\n<key>seq</key><value>7&amp;</value></param>\n"
                                     "<param>\n<key>x</key><value>a&amp;b&lt;c&gt;d&quot;e&apos;fg&#233;h&#252;</value></param>\n"
                                     "</data>\n</response>\n");
    EXPECT_EQ(xmlProblems(answer), "");
}

TEST(apiOperations, getoptionsShowsEveryStandardOptionWithSecretsMasked) {
    // The markup characters go into an ordinary option here, so the well-formedness check below
    // also covers the escaping of option values.
    apiFixture::station station("streamtitle=" + hostile + "\n");
    const std::string answer = ask({{"op", "getoptions"}, {"seq", "1"}});
    EXPECT_EQ(xmlProblems(answer), "");
    EXPECT_EQ(answer.find("<error>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<adminpassword>********</adminpassword>"), std::string::npos);
    EXPECT_NE(answer.find("<djcipher>********</djcipher>"), std::string::npos);
    // The plain secret is searched for in the whole answer, so it is also caught when it leaks
    // through some element other than its own.
    EXPECT_EQ(answer.find("s3cret"), std::string::npos);
    EXPECT_EQ(answer.find("cipherkey"), std::string::npos);
    EXPECT_NE(answer.find("<nextlookahead>"), std::string::npos);
    std::size_t elements = 0;
    // Counts closing tags, stepping two characters past each match. Escaped values hold no "<" and
    // cannot add to the count. An option added to the answer raises the total of 73 and must be
    // counted here too.
    for (std::size_t at = answer.find("</"); at != std::string::npos; at = answer.find("</", at + 2)) ++elements;
    EXPECT_EQ(elements, 70u + 3u) << "70 options, then options, data and response";
}

TEST(apiOperations, setoptionsWithTheMaskKeepsTheSecretAndAnUnknownNameChangesNothing) {
    apiFixture::station station;
    // A client that sends back the masked value it was shown must not overwrite the real password
    // with asterisks, while the other option of the same request is still stored.
    EXPECT_EQ(ask({{"op", "setoptions"}, {"seq", "1"}, {"adminpassword", "********"}, {"calendarfile", "new.xml"}}),
              head + "</response>\n");
    EXPECT_EQ(gOptions.adminpassword().toStdString(), "s3cret");
    EXPECT_EQ(gOptions.calendarfile().toStdString(), "new.xml");

    // One name is valid and one is not. calendarfile must stay new.xml, so the refusal has to be
    // settled before any option of the request is written.
    const std::string refused = ask({{"op", "setoptions"}, {"seq", "1"}, {"nosuch", "1"}, {"calendarfile", "other.xml"}});
    EXPECT_EQ(refused, head + "<error>Unknown option nosuch</error></response>\n");
    EXPECT_EQ(gOptions.calendarfile().toStdString(), "new.xml");

    // A restart that was already pending is reported even by a refused request, after the error.
    gRestartRequired = true;
    EXPECT_EQ(ask({{"op", "setoptions"}, {"seq", "1"}, {"nosuch", "1"}}),
              head + "<error>Unknown option nosuch</error><restart>1</restart>\n</response>\n");
}

TEST(apiOperations, endpointsAreShownEscapedWithSecretsMasked) {
    apiFixture::station station;
    const std::string all = ask({{"op", "getendpoints"}, {"seq", "1"}});
    EXPECT_EQ(xmlProblems(all), "");
    EXPECT_NE(all.find("<name>a&amp;b&lt;c&gt;d&quot;e&apos;fg&#233;h&#252;</name>"), std::string::npos) << all;
    EXPECT_NE(all.find("<password>********</password>"), std::string::npos);
    EXPECT_NE(all.find("<auth>********</auth>"), std::string::npos);
    EXPECT_NE(all.find("<encoder type=\"aac&lt;p\">\n<bitrate>"), std::string::npos) << "no element named after a bad encoder";
    EXPECT_EQ(all.find("srcpass"), std::string::npos);
    EXPECT_EQ(all.find("zauth"), std::string::npos);

    // A name narrows the list to that endpoint. With protocol 3 the network part holds a zint
    // block with a masked auth, and no password element.
    const std::string one = ask({{"op", "getendpoints"}, {"seq", "1"}, {"name", "framed"}});
    EXPECT_EQ(one, head + "<data>\n<endpointlist>\n<endpoint>\n<name>framed</name>\n<encoder type=\"aac&lt;p\">\n"
                          "<bitrate>96000</bitrate><samplerate>44100</samplerate><channels>2</channels></encoder>\n"
                          "<network protocol=\"3\">\n<ip></ip><port>8000</port><zint>\n<streamid>1</streamid><userid></userid>"
                          "<auth>********</auth><radiometadata>0</radiometadata><newmetadata>1</newmetadata></zint>\n"
                          "</network>\n</endpoint>\n</endpointlist>\n</data>\n</response>\n");
    // An unknown name gives an empty list and no error here, unlike in deleteendpoint.
    EXPECT_EQ(ask({{"op", "getendpoints"}, {"seq", "1"}, {"name", "none"}}),
              head + "<data>\n<endpointlist>\n</endpointlist>\n</data>\n</response>\n");
}

TEST(apiOperations, setendpointWithOnlyANameStoresAnEmptyRecord) {
    apiFixture::station station;
    // Fields left out become 0 or empty text, and with protocol 0 the network part has just ip and
    // port. The restart element appears although this test never set the flag.
    EXPECT_EQ(ask({{"op", "setendpoint"}, {"seq", "1"}, {"name", "bare"}}),
              head + "<restart>1</restart>\n<endpoint>\n<name>bare</name>\n<encoder type=\"\">\n"
                     "<bitrate>0</bitrate><samplerate>0</samplerate><channels>0</channels></encoder>\n"
                     "<network protocol=\"0\">\n<ip></ip><port>0</port></network>\n</endpoint>\n</response>\n");
    EXPECT_EQ(gOptions.getEndpoints().size(), 3u);
}

TEST(apiOperations, setendpointWithTheMaskKeepsTheStoredPasswordAndRefusesItForANewEndpoint) {
    apiFixture::station station;
    // The name matches the station's first endpoint, so this is an update: the masked password
    // leaves srcpass in place while the new ip is taken over.
    const std::string kept = ask({{"op", "setendpoint"}, {"seq", "1"}, {"name", hostile}, {"protocol", "1"},
                                  {"ip", "127.0.0.2"}, {"password", "********"}});
    EXPECT_EQ(xmlProblems(kept), "");
    EXPECT_NE(kept.find("<password>********</password>"), std::string::npos);
    // The stored value is read from the options, since the answer shows the mask whatever the
    // password is.
    EXPECT_EQ(gOptions.getEndpoints().front().outputSettings.password.toStdString(), "srcpass");
    EXPECT_EQ(gOptions.getEndpoints().front().outputSettings.serverip.toStdString(), "127.0.0.2");

    // For a new name there is no stored password that the mask could stand for, so nothing is
    // added and the count stays at two. The restart element comes before the error here, while
    // deleteendpoint puts it after.
    const std::string refused = ask({{"op", "setendpoint"}, {"seq", "1"}, {"name", "new"}, {"password", "********"}});
    EXPECT_EQ(refused, head + "<restart>1</restart>\n<error>Password must be given for a new endpoint</error>\n</response>\n");
    EXPECT_EQ(gOptions.getEndpoints().size(), 2u);
}

TEST(apiOperations, deleteendpoint) {
    apiFixture::station station;
    EXPECT_EQ(ask({{"op", "deleteendpoint"}, {"seq", "1"}, {"name", "<none>"}}),
              head + "<error>Endpoint &lt;none&gt; not found</error>\n</response>\n");
    gRestartRequired = true;
    EXPECT_EQ(ask({{"op", "deleteendpoint"}, {"seq", "1"}, {"name", "x"}}),
              head + "<error>Endpoint x not found</error>\n<restart>1</restart>\n</response>\n");
    // Cleared so that the restart element in the next answer can come only from the successful
    // delete.
    gRestartRequired = false;
    const std::string removed = ask({{"op", "deleteendpoint"}, {"seq", "1"}, {"name", "framed"}});
    // Position 0 pins the start of the answer, and the next check pins what follows the endpoint;
    // the details between them are left open.
    EXPECT_EQ(removed.find(head + "<endpoint>\n<name>framed</name>"), 0u) << removed;
    EXPECT_NE(removed.find("</endpoint>\n<restart>1</restart>\n</response>\n"), std::string::npos);
    EXPECT_EQ(gOptions.getEndpoints().size(), 1u);
}

TEST(apiOperations, logdataHandsEachLineOnceAndCountsTheDropped) {
    apiFixture::station station;
    // A fresh logger keeps lines of other tests out. It must be in place before
    // createApiLogElement, which attaches the buffer to the current logger. The logger is not
    // started; the test adds its lines straight to the buffer.
    gLogger.exchange(std::make_unique<Wexo_logger::logger>());
    createApiLogElement();
    const auto buffer = currentApiLogBuffer();
    EXPECT_EQ(ask({{"op", "logdata"}, {"seq", "1"}}), head + "</response>\n");
    Wexo_logger::message line(Wexo_logger::message::errorType, "2026-01-02 03:04:05");
    line.setField("msg", hostile);
    // A field with an empty name is left out of the entry: the expected text below has the msg
    // line only.
    line.setField("", "unnamed");
    buffer->add(line);
    const std::string first = ask({{"op", "logdata"}, {"seq", "1"}});
    EXPECT_EQ(first, head + "<data>\n<logdata>\n<entry date=\"2026-01-02 03:04:05\" type=\"E\">\n"
                            "msg:a&amp;b&lt;c&gt;d&quot;e&apos;fg&#233;h&#252;\n</entry></logdata>\n</data>\n</response>\n");
    EXPECT_EQ(ask({{"op", "logdata"}, {"seq", "1"}}), head + "</response>\n") << "the second take has no data";

    // The buffer holds 100 lines, so of n0 to n104 the first five are dropped and a warning entry
    // with the count 5 precedes n5.
    for (int i = 0; i < 105; ++i) buffer->add(Wexo_logger::infoMessage("n" + std::to_string(i)));
    const std::string many = ask({{"op", "logdata"}, {"seq", "1"}});
    EXPECT_EQ(xmlProblems(many), "");
    EXPECT_NE(many.find("type=\"W\">\nmsg:5 messages skipped.\n</entry><entry"), std::string::npos);
    // The line break after n4 matters: without it the search would also match n40 to n49, which
    // are kept.
    EXPECT_EQ(many.find("msg:n4\n"), std::string::npos);
    EXPECT_NE(many.find("msg:n104\n"), std::string::npos);
    gLogger.exchange(nullptr);
}

TEST(apiOperations, captureStartsAndStopsThroughTheMainQueue) {
    apiFixture::station station("capture=0\n");
    std::vector<uint32_t> posted;
    apiContext context;
    // Takes the place of the main queue and notes each code, so the test sees what would be posted
    // without a main loop running.
    context.postMainMessage = [&](uint32_t code) {
        posted.push_back(code);
        return true;
    };
    // An unsupported parameter brings a warning only; the start is still posted, as code 1.
    EXPECT_EQ(ask({{"op", "capture"}, {"seq", "1"}, {"state", "on"}, {"mode", "x"}}, context),
              head + "<warning>mode parameter not supported</warning></response>\n");
    EXPECT_EQ(posted, std::vector<uint32_t>{1});
    EXPECT_TRUE(gOptions.capture());
    // The state is matched by case, so ON is refused. The answer then names just the state and
    // gives no warning about volume.
    EXPECT_EQ(ask({{"op", "capture"}, {"seq", "1"}, {"state", "ON"}, {"volume", "2"}}, context),
              head + "<error>Invalid state parameter ON</error>\n</response>\n");
    EXPECT_EQ(posted, std::vector<uint32_t>{1}) << "a refused state posts nothing";
    ask({{"op", "capture"}, {"seq", "1"}, {"state", "off"}}, context);
    EXPECT_EQ(posted, (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(gOptions.capture());
}

TEST(apiOperations, getstatusOfThePlaylistSourceAndEndpointsWithoutSenders) {
    apiFixture::station station;
    const std::string answer = ask({{"op", "getstatus"}, {"seq", "1"}});
    EXPECT_EQ(xmlProblems(answer), "");
    EXPECT_NE(answer.find("<activesource source=\"playlist\">\n<nexttrack>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<endpointlist>\n</endpointlist>\n"), std::string::npos) << "no sender runs";

    // Set by hand, without a capture running, to choose the other branch of the status; it is
    // cleared straight after the request so that later tests see the playlist source again.
    captureActive = true;
    const std::string capturing = ask({{"op", "getstatus"}, {"seq", "1"}});
    captureActive = false;
    EXPECT_NE(capturing.find("<activesource source=\"capture\">\n<device>"), std::string::npos);
}

TEST(apiOperations, nexttrackAndQuitSetTheirFlags) {
    apiFixture::station station;
    nextTrackRequested = 0;
    EXPECT_EQ(ask({{"op", "nexttrack"}, {"seq", "1"}}), head + "</response>\n");
    EXPECT_EQ(nextTrackRequested.load(), 1);
    nextTrackRequested = 0;
    EXPECT_EQ(ask({{"op", "quit"}, {"seq", "1"}}), head + "</response>\n");
    EXPECT_TRUE(stopRequested());
    // The stop request is global and would still stand for whatever runs next in this process.
    setStopRequested(false);
}

} // namespace
