#pragma once
// The version-1 title-update request: its title text, the request itself and the judgement of
// the server's answer.

#include <cstddef>
#include <string>

#include "audio/sources/titleRecord.h"
#include "base/text/unicode/uniString.h"

namespace titleUpdate {

// The display text of a title before encoding: from relayed XML, a relayed text as it is, the
// track's tags, or the file name by the option metadatapattern (its base name when that fails).
uniString::utf8 displayText(const titleRecord& title);

// A relayed title arrives already URL-encoded: only what could break the request line is encoded
// here (bytes below 0x21, 0x7F and every byte from 0x80 up).
std::string encodeRelayed(const uniString::utf8& text);

// the most bytes of title text a server is sent
constexpr std::size_t titleLimit = 1024;

// What of a title leaves for a server: each run of control bytes (below 0x20, 0x7F) becomes one blank,
// and the text is cut on a UTF-8 boundary to titleLimit bytes, with a warning when it is cut.
std::string wireText(const std::string& text);

// "GET /admin.cgi?pass=...&mode=updinfo&song=... HTTP/1.0" with its User-Agent line and the empty line
std::string request(const uniString::utf8& password, const titleRecord& title);

// Whether the answer reports success. An answer beginning with "HTTP/" needs "200" on its first
// line (ended by CR or LF); another answer needs it before its first CR, and one without a CR
// counts as success. firstLine receives the line that was judged.
bool answerIsSuccess(const std::string& answer, std::string& firstLine);

} // namespace titleUpdate
