#pragma once
// HTTP Basic credentials of the admin interface. The check takes the same time however much of the
// credential is right, and an empty password matches nothing: the interface stays locked.

#include <string>

// the credential of an Authorization header value of the Basic scheme (the scheme word in any case,
// then one word); empty for any other scheme, a bare word or no header
std::string presentedCredential(const std::string& authorization);

// the user name the Basic credential carries (before its first ':'), for the log; empty when the
// credential is no Base64 text
std::string presentedUser(const std::string& authorization);

// true when the header is of the Basic scheme, its credential is the Base64 form of user ":" password
// and the password is not empty
bool credentialMatches(const std::string& authorization, const std::string& user, const std::string& password);

// equal length and bytes, compared in a time that depends only on the lengths
bool constantTimeEqual(const std::string& a, const std::string& b);
