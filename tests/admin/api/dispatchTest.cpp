/*
 * Follows a form body through the dispatcher without sockets: the content type is checked, the
 * body parsed into fields, then op and seq are required. Each stage has its own kind of reply, and
 * the tests check both the kind and the text. Refusal texts are compared unescaped, since escaping
 * happens when the page is made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/api/apiAnswer.h"
#include "admin/api/apiDispatch.h"
#include "admin/api/formBody.h"
#include "tests/admin/api/apiTestStation.h"

namespace {

const std::string form = "application/x-www-form-urlencoded";

TEST(apiDispatch, contentTypes) {
    struct row {
        std::string contentType;
        bool accepted;
    };
    // Letter case, blanks, empty parameters and an unknown parameter do not matter, but a latin-1
    // charset refuses an otherwise right type.
    const std::vector<row> rows = {
        {form, true},
        {"APPLICATION/X-WWW-FORM-URLENCODED; CHARSET=UTF-8", true},
        {"  application/x-www-form-urlencoded ;; boundary=x", true},
        {"application/x-www-form-urlencoded; charset=latin-1", false},
        {"", false},
        {";;", false},
        {"text/xml", false},
        {"multipart/form-data; boundary=<b>&\"", false},
    };
    for (const auto& r : rows) {
        // op=test needs none of the managers, so this test runs without a station.
        const apiReply reply = apiDispatchForm(r.contentType, "op=test&seq=1", apiContext());
        EXPECT_EQ(reply.kind == apiReply::xmlAnswer, r.accepted) << r.contentType;
        if (!r.accepted) {
            EXPECT_EQ(reply.kind, apiReply::unsupportedMediaType) << r.contentType;
            EXPECT_EQ(reply.text, r.contentType) << "each answer names its own content type";
        }
    }
}

TEST(apiDispatch, formBodies) {
    struct row {
        std::string body;
        bool ok;
        apiFields fields;  // when ok
        std::string badPair; // when not
    };
    // Empty pieces between & are skipped, a run of = separates like a single one, and a leading =
    // is dropped, so =x is the key x without a value. The last of two equal keys wins. Percent
    // codes need two hex digits: %41%2b becomes A+, while %4 and %zz are refused.
    const std::vector<row> rows = {
        {"op=test&seq=1&&", true, {{"op", "test"}, {"seq", "1"}}, ""},
        {"a==b", true, {{"a", "b"}}, ""},
        {"=x", true, {{"x", ""}}, ""},
        {"a=1&a=2", true, {{"a", "2"}}, ""},
        {"n+m=%41%2b", true, {{"n m", "A+"}}, ""},
        {"ok=1&a=b=c&z=1", false, {}, "a=b=c"},
        {"ok=1&bad=%4", false, {}, "bad=%4"},
        {"bad=%zz", false, {}, "bad=%zz"},
    };
    for (const auto& r : rows) {
        const formBodyResult parsed = parseFormBody(r.body);
        EXPECT_EQ(parsed.ok, r.ok) << r.body;
        if (r.ok) {
            EXPECT_EQ(parsed.fields, r.fields) << r.body;
        } else {
            // One bad pair empties the whole result, including ok=1 read before it, so a request
            // is never carried out from half its fields.
            EXPECT_TRUE(parsed.fields.empty()) << r.body;
            EXPECT_EQ(parsed.badPair, r.badPair) << r.body;
            const apiReply reply = apiDispatchForm(form, r.body, apiContext());
            EXPECT_EQ(reply.kind, apiReply::badRequest);
            EXPECT_EQ(reply.text, "badly formed POST data (" + r.badPair + ")");
        }
    }
}

TEST(apiDispatch, opAndSeqAreRequired) {
    apiFixture::station station;
    struct row {
        std::string body;
        std::string answer;
    };
    const std::string head = apiXmlHeader + "<response badsyntax=\"1\"><error>";
    struct refusedRow {
        std::string body;
        std::string text; // of the 400 page, escaped when it is made
    };
    // Operation names are matched by exact case, so Test is unknown although test exists. The
    // third row arrives percent-encoded and is quoted decoded.
    const std::vector<refusedRow> unknown = {
        {"seq=1", "Missing or unknown op parameter ()"},
        {"op=Test&seq=1", "Missing or unknown op parameter (Test)"},
        {"op=%3Cx%3E&seq=1", "Missing or unknown op parameter (<x>)"},
    };
    for (const auto& r : unknown) {
        const apiReply reply = apiDispatchForm(form, r.body, apiContext());
        EXPECT_EQ(reply.kind, apiReply::badRequest) << r.body;
        EXPECT_EQ(reply.text, r.text) << r.body;
        EXPECT_FALSE(reply.restart) << r.body;
    }
    const std::vector<row> rows = {
        {"op=test", head + "Missing seq parameter</error></response>"},
        {"op=restart&seq=", head + "Missing seq parameter</error></response>"},
    };
    for (const auto& r : rows) {
        const apiReply reply = apiDispatchForm(form, r.body, apiContext());
        EXPECT_EQ(reply.kind, apiReply::xmlAnswer) << r.body;
        EXPECT_EQ(reply.text, r.answer) << r.body;
        // Matters for the row op=restart with an empty seq: a refused request must not ask for a
        // restart as well.
        EXPECT_FALSE(reply.restart) << r.body;
        EXPECT_EQ(apiFixture::xmlProblems(reply.text), "");
    }
    // Dispatching only raises a flag and restarts nothing itself, which is why a test can send
    // this operation.
    const apiReply restart = apiDispatchForm(form, "op=restart&seq=9", apiContext());
    EXPECT_TRUE(restart.restart);
    EXPECT_EQ(restart.text, apiXmlHeader + "<response seq=\"9\">\n</response>\n");
}

TEST(apiDispatch, theDebugCopyLeavesSecretsOutAndIsCut) {
    // Secrets appear here in three shapes: two elements of their own and the value that follows a
    // key named adminpassword. The value of the harmless key has to survive, and the long tail is
    // there for the size check.
    const std::string answer = "<password>pw</password><auth>zz</auth>\n<param>\n<key>adminpassword</key><value>s3</value>"
                               "</param>\n<key>name</key><value>shown</value>" + std::string(5000, 'x');
    const std::string copy = apiDebugCopy(answer);
    // The markers pw, zz and s3 occur nowhere else in the answer, so any hit is a value that
    // slipped through.
    EXPECT_EQ(copy.find("pw"), std::string::npos);
    EXPECT_EQ(copy.find("zz"), std::string::npos);
    EXPECT_EQ(copy.find("s3"), std::string::npos);
    EXPECT_NE(copy.find("shown"), std::string::npos);
    EXPECT_LE(copy.size(), apiDebugCopyLimit);
}

} // namespace
