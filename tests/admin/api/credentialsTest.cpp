/*
 * Feeds single Authorization header values to two plain functions and compares the results with
 * tables; neither server nor station is needed. One function decides whether a header matches a
 * configured user and password, the other only reads out the user name, whatever the password.
 */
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
    // The accepted rows differ only in the case of the scheme and the blanks around the
    // credential. One character too many or too few refuses it, as does a further word on either
    // side. With an empty configured password nothing passes, whatever the header holds.
    const std::vector<row> rows = {
        {"", "admin", "s3cret", false},
        {"Basic " + right, "admin", "s3cret", true},
        {"Basic   " + right + "  ", "admin", "s3cret", true},
        {"basic " + right, "admin", "s3cret", true},
        {"BASIC\t" + right, "admin", "s3cret", true},
        // only the Basic scheme, and only its one credential word
        {"Foo " + right, "admin", "s3cret", false},
        {"Bearer " + right, "admin", "s3cret", false},
        {"Digest " + right, "admin", "s3cret", false},
        {right, "admin", "s3cret", false},
        {"Basic", "admin", "s3cret", false},
        {"Basic x " + right, "admin", "s3cret", false},
        {"Basic " + right + " x", "admin", "s3cret", false},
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

TEST(apiCredentials, theUserNameComesFromABasicCredentialOnly) {
    // The name ends at the first colon, so a:b:c gives a, and text without a colon is taken whole.
    // Another scheme or unreadable Base64 gives an empty name, the same result as a credential
    // whose user is empty.
    const struct {
        std::string header;
        std::string user;
    } rows[] = {
        {"Basic YWRtaW46czNjcmV0", "admin"}, // admin:s3cret
        {"Basic OnB3", ""},                  // :pw
        {"Basic bm9jb2xvbg==", "nocolon"},
        {"Basic YTpiOmM=", "a"},             // a:b:c
        {"Basic !!!!", ""},
        {"Bearer YWRtaW46czNjcmV0", ""},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(presentedUser(r.header), r.user) << r.header;
}

} // namespace
