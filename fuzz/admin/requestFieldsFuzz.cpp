// The request texts the admin server reads itself: the Authorization header and a number field (the
// level stream's period). A credential is one word, and an empty password lets nobody in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "admin/api/apiCredentials.h"
#include "admin/api/apiFields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (presentedCredential(input).find(' ') != std::string::npos) std::abort();
    if (credentialMatches(input, "admin", "")) std::abort();
    if (credentialMatches(input, "", "")) std::abort();
    credentialMatches(input, "admin", "s3cret");
    const std::string user = presentedUser(input);
    if (user.find(':') != std::string::npos || user.size() > input.size()) std::abort();
    numberOf(input);
    return 0;
}
