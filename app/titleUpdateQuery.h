#pragma once
// The query a DJ's source client sends to the title page:
// "pass=NAME%3APASSWORD&mode=updinfo&song=TITLE&url=...", fields in any order.

#include <cstddef>
#include <string>

// the most bytes kept of one field
constexpr std::size_t kTitleUpdateFieldLimit = 256;

struct titleUpdateQuery {
    std::string pass;         // percent-encoded "name:password"
    std::string mode = "main";
    std::string song;         // kept percent-encoded; any escaped or raw control byte run is one "%20"
    std::string url;          // read and not used
};

// Keys are compared exactly at the start of each "&"-separated piece; a key given twice keeps its last
// value, other pieces are skipped. Linear in the query's length; never throws but for lack of memory.
titleUpdateQuery parseTitleUpdateQuery(const std::string& query);

// "%0D%0A", "%7F", a raw TAB and the like, alone or in runs, become one "%20", so no line break of a
// DJ's title can reach a server's request
std::string foldEscapedControlBytes(const std::string& song);

// the longest start of a percent-encoded text within limit bytes that ends neither inside a %XX escape
// nor inside a UTF-8 character, raw or escaped; a text within the limit is kept as it came
std::string cutEscapedText(const std::string& text, std::size_t limit);
