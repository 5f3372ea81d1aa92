/*
 * Lets tests call the API without a socket: pairs become an encoded form body, apiDispatchForm
 * answers it directly, and xmllint judges whether answer text is well-formed.
 */
#include "tests/admin/api/apiTestStation.h"

#include "base/text/url/urlEncoding.h"
#include "tests/support/files.h"

namespace apiFixture {

std::string formOf(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string body;
    for (const auto& pair : pairs) {
        if (!body.empty()) body += "&";
        body += urlEncodeComponent(uniString::utf8(pair.first)) + "=" + urlEncodeComponent(uniString::utf8(pair.second));
    }
    return body;
}

std::string ask(const std::vector<std::pair<std::string, std::string>>& pairs, const apiContext& context) {
    const apiReply reply = apiDispatchForm("application/x-www-form-urlencoded", formOf(pairs), context);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value; a refusal is
    // reported and its text still returned.
    EXPECT_EQ(reply.kind, apiReply::xmlAnswer);
    return reply.text;
}

std::string xmlProblems(const std::string& text) {
    testSupport::tempFolder folder;
    const std::string path = folder.write("answer.xml", text);
    const testSupport::shellResult checked = testSupport::runShell("xmllint --noout " + testSupport::quoted(path), 30);
    // The judged text is added to the complaint, so a failing test shows both.
    return checked.status == 0 ? std::string() : checked.output + "\n" + text;
}

} // namespace apiFixture
