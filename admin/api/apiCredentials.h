#pragma once
// HTTP Basic credentials of the admin interface. The check takes the same time however much of the
// credential is right, and an empty password matches nothing: the interface stays locked.

#include <string>

// the last blank-separated word of an Authorization header value (the scheme word is not looked at);
// empty when there is none
std::string presentedCredential(const std::string& authorization);

// true when the header's credential is the Base64 form of user ":" password and the password is not empty
bool credentialMatches(const std::string& authorization, const std::string& user, const std::string& password);

// equal length and bytes, compared in a time that depends only on the lengths
bool constantTimeEqual(const std::string& a, const std::string& b);
