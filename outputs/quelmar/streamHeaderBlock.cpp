/*
 * Assembles the icy- header lines of a stream within a byte limit. build cleans the option texts
 * with headerValue, measures everything that cannot shrink, and only if the texts exceed the
 * remaining room asks shareBudget how many bytes each may keep. The tail, with the numeric lines
 * and the closing empty line, is never cut.
 */
#include "outputs/quelmar/streamHeaderBlock.h"

#include <algorithm>
#include <numeric>

#include "base/text/outside/outsideText.h"
#include "config/config.h"

namespace streamHeaderBlock {

std::string headerValue(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0')
            out.push_back(c);
    return out;
}

std::string contentSubtype(const uniString::utf8& encoderName)
{
    const std::string name = encoderName.toStdString();
    return name == "mp3" ? std::string("mpeg") : name;
}

std::vector<std::size_t> shareBudget(const std::vector<std::size_t>& lengths, std::size_t budget)
{
    std::vector<std::size_t> order(lengths.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&lengths](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });
    std::vector<std::size_t> room(lengths.size());
    std::size_t left = budget;
    std::size_t sharing = lengths.size();
    // Going from shortest to longest passes the room a short text leaves unused on to the longer
    // ones. Lengths 10, 300 and 50 with budget 200: 10 fits its share of 66, 50 fits its share of
    // 95, and 300 is cut to the last 140.
    for (std::size_t i : order) {
        const std::size_t share = left / sharing;
        room[i] = std::min(lengths[i], share);
        left -= room[i];
        --sharing;
    }
    return room;
}

std::string build(int32_t bitrate, const uniString::utf8& encoderName, std::size_t maxBytes,
                  std::vector<cutSetting>* cuts)
{
    struct textLine {
        const char* key;
        const char* setting;
        std::string value;
    };
    std::vector<textLine> texts = {
        {"icy-name:", "streamtitle", headerValue(gOptions.streamtitle().toStdString())},
        {"icy-genre:", "genre", headerValue(gOptions.genre().toStdString())},
        {"icy-url:", "streamurl", headerValue(gOptions.streamurl().toStdString())},
        {"icy-irc:", "irc", headerValue(gOptions.irc().toStdString())},
        {"icy-icq:", "icq", headerValue(gOptions.icq().toStdString())},
        {"icy-zup:", "zup", headerValue(gOptions.zup().toStdString())},
    };
    auto line = [](const std::string& key, const std::string& value) { return key + value + "\r\n"; };
    // A bitrate of 128000 gives icy-prebuffer 64000, four seconds of audio in bytes, and icy-br
    // 128. The extra CRLF is the empty line that ends the block.
    const std::string tail = line("icy-pub:", std::to_string(gOptions.public_())) +
                             line("content-type:audio/", headerValue(contentSubtype(encoderName))) +
                             line("icy-prebuffer:", std::to_string((bitrate / 8) * 4)) +
                             line("icy-br:", std::to_string(bitrate / 1000)) + "\r\n";

    std::size_t fixed = tail.size();
    std::vector<std::size_t> lengths;
    for (const textLine& t : texts) {
        fixed += line(t.key, "").size();
        lengths.push_back(t.value.size());
    }
    // The comparison keeps the unsigned subtraction from wrapping to a huge budget.
    const std::size_t budget = maxBytes > fixed ? maxBytes - fixed : 0;
    if (std::accumulate(lengths.begin(), lengths.end(), std::size_t(0)) > budget) {
        const std::vector<std::size_t> room = shareBudget(lengths, budget);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (room[i] >= lengths[i]) continue;
            // The prefix can come out shorter than its room when a character straddles the cut, so
            // the report takes the size of the result.
            texts[i].value = utf8Prefix(texts[i].value, room[i]);
            if (cuts) cuts->push_back({texts[i].setting, lengths[i], texts[i].value.size()});
        }
    }

    std::string block;
    for (const textLine& t : texts)
        block += line(t.key, t.value);
    return block + tail;
}

} // namespace streamHeaderBlock
