#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/api/apiCredentials.h"

namespace {

TEST(apiCredentials, table) {
    // "admin:s3cret" and ":" in Base64
    const std::string right = "YWRtaW46czNjcmV0";
    const std::string bothEmpty = "Og==";
    struct row {
        std::string header;
        std::string user;
        std::string password;
        bool passes;
    };
    const std::vector<row> rows = {
        {"", "admin", "s3cret", false},
        {"Basic " + right, "admin", "s3cret", true},
        {"Basic   " + right + "  ", "admin", "s3cret", true},
        {"Foo " + right, "admin", "s3cret", true},
        {right, "admin", "s3cret", true},
        {"Basic X", "admin", "s3cret", false},
        {"Basic " + right + "x", "admin", "s3cret", false},
        {"Basic " + right.substr(0, right.size() - 1), "admin", "s3cret", false},
        {"Basic " + right, "admin", "s3creT", false},
        {"Basic YWRtaW46", "admin", "", false},
        {"Basic " + bothEmpty, "", "", false},
        {"", "", "", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(credentialMatches(r.header, r.user, r.password), r.passes) << "'" << r.header << "' " << r.user << ":" << r.password;
}

TEST(apiCredentials, presentedCredentialIsTheLastWord) {
    EXPECT_EQ(presentedCredential("Basic a b"), "b");
    EXPECT_EQ(presentedCredential("   "), "");
    EXPECT_EQ(presentedCredential("x"), "x");
}

} // namespace
