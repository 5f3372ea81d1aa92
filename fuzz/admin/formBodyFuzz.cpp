// An /api request's content type (the first line of an input) and form body (the rest): the form is
// either decoded whole or refused by one pair, and every decoded text escapes to markup-free XML text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "admin/api/formBody.h"
#include "base/util/xmlEscape.h"

namespace {

void requireNoMarkup(const std::string& escaped) {
    if (escaped.find_first_of("<>\"") != std::string::npos) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string contentType = input.substr(0, lineEnd);
    const std::string body = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
    isFormContentType(contentType);
    const formBodyResult form = parseFormBody(body);
    if (form.ok ? !form.badPair.empty() : !form.fields.empty()) std::abort();
    for (const auto& field : form.fields) {
        requireNoMarkup(answerEscape(field.first));
        requireNoMarkup(answerEscape(field.second));
    }
    return 0;
}
