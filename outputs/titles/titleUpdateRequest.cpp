/*
 * Turns a title into the HTTP request that tells a server what is playing, and reads success or
 * failure from the reply. request drives the first part: displayText picks the text by where the
 * title came from, wireText folds control bytes and limits the length, and one of two encoders
 * fits it into the query. Nothing is kept between calls, but the options usemetadata and
 * metadatapattern steer displayText.
 */
#include "outputs/titles/titleUpdateRequest.h"

#include <cstdio>
#include <memory>

#include "outputs/log/titlesLog.h"
#include "base/text/outside/outsideText.h"
#include "base/text/url/urlEncoding.h"
#include "base/text/xml/xmlNode.h"
#include "base/util/textHelpers.h"
#include "config/config.h"
#include "metadata/core/frameIds.h"
#include "metadata/display/formatDisplayTitle.h"
#include "metadata/filename/filenameMetadata.h"
#include "metadata/paths/baseName.h"
#include "metadata/xml/metadataXml.h"

namespace titleUpdate {

namespace {

void logError(const std::string& text)
{
    titlesLog().error(text);
}


// Year and genre are passed empty. XML that cannot be parsed is logged and gives an empty text,
// which displayText returns without trying the tags or the file name.
uniString::utf8 fromXml(const titleRecord& title, const std::string& artistPath, const std::string& albumPath,
                        const std::string& titlePath, const char* form)
{
    try {
        std::unique_ptr<xmlNode> root(xmlParseString(title.xmlMetadata.toStdString()));
        const uniString::utf8 none;
        return formatDisplayTitle(xmlPathValue(root.get(), artistPath, none), xmlPathValue(root.get(), albumPath, none),
                                  xmlPathValue(root.get(), titlePath, none), none, none);
    } catch (const std::exception& e) {
        logError(std::string("buildTitleUrl") + "Could not parse " + form + " metadata " + logEscape(e.what()));
    } catch (...) {
        logError(std::string("buildTitleUrl") + "Could not parse " + form + " metadata due to unknown exception");
    }
    return uniString::utf8();
}

uniString::utf8 frameText(const metadata& md, const std::string& frameId)
{
    return stripWhitespace(valueToText(metadataFind(md, frameId)));
}

} // namespace

uniString::utf8 displayText(const titleRecord& title)
{
    // The first flag set decides, so the order matters for a title with more than one.
    if (title.relayed3901)
        return fromXml(title, "/metadata/song/artist", "/metadata/song/album", "/metadata/song/name", "3901");
    if (title.relayed3902)
        return fromXml(title, "/metadata/" + ID3V2::TPE1(), "/metadata/" + ID3V2::TALB(),
                       "/metadata/" + ID3V2::TIT2(), "3902");
    if (title.relayedTitle)
        return title.title;
    // Tags count only with the option usemetadata on and when noTitle() is false; otherwise the
    // file name is used.
    if (!title.trackMetadata.noTitle() && gOptions.usemetadata()) {
        const metadata& md = title.trackMetadata;
        return formatDisplayTitle(frameText(md, ID3V2::TPE1()), frameText(md, ID3V2::TALB()),
                                  frameText(md, ID3V2::TIT2()), frameText(md, ID3V2::TYER()),
                                  frameText(md, ID3V2::TCON()));
    }
    uniString::utf8 text;
    try {
        filenameMetadata fromName;
        fromName.setPattern(gOptions.metadatapattern());
        fromName.parse(title.title);
        text = formatDisplayTitle(fromName[ID3V2::TPE1()], fromName[ID3V2::TALB()], fromName[ID3V2::TIT2()],
                                  fromName[ID3V2::TYER()], fromName[ID3V2::TCON()]);
    } catch (const std::exception& e) {
        logError(std::string("Failure converting filename to metadata ") + logEscape(e.what()));
        // text is assigned last in the block, so it is still empty after a throw and the base name
        // stands in.
        if (text.empty())
            text = baseName(title.title);
    }
    return text;
}

std::string encodeRelayed(const uniString::utf8& text)
{
    std::string out;
    for (unsigned char c : text) {
        // A percent sign passes unchanged, so %20 stays %20 and is not encoded twice; a raw blank
        // becomes %20 and the byte 0xE9 becomes %E9.
        if (c < 0x21 || c >= 0x7F) {
            char escape[4];
            std::snprintf(escape, sizeof(escape), "%%%02X", c);
            out += escape;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string wireText(const std::string& text)
{
    const std::string folded = foldControlBytes(text);
    // Cut after folding, so the limit applies to the folded text. A two-byte character on bytes
    // 1024 and 1025 is left out whole, which keeps 1023 bytes.
    const std::string kept = utf8Prefix(folded, titleLimit);
    if (kept.size() < folded.size())
        titlesLog().warning("[QUELMARMETADATA] Title of " + std::to_string(folded.size()) +
                            " bytes cut to " + std::to_string(kept.size()) + " bytes");
    return kept;
}

std::string request(const uniString::utf8& password, const titleRecord& title)
{
    const uniString::utf8 text = displayText(title);
    titlesLog().info("[QUELMARMETADATA] Metadata string [" + logEscape(text.toStdString()) + "]");
    const uniString::utf8 sent(wireText(text.toStdString()));
    // The limit was applied before encoding: 1024 bytes that all need escaping become 3072
    // characters here. Only relayedTitle selects encodeRelayed; titles from relayed XML are
    // encoded in full.
    const std::string song = title.relayedTitle ? encodeRelayed(sent) : urlEncodeComponent(sent);
    return "GET /admin.cgi?pass=" + urlEncodeComponent(password) + "&mode=updinfo&song=" + song +
           " HTTP/1.0\r\nUser-Agent:Pellmoor Title Update(Mozilla)\r\n\r\n";
}

bool answerIsSuccess(const std::string& answer, std::string& firstLine)
{
    if (answer.compare(0, 5, "HTTP/") == 0) {
        firstLine = answer.substr(0, answer.find_first_of("\r\n"));
        return firstLine.find("200") != std::string::npos;
    }
    // Example: "OK2" followed by a CR fails for want of 200, while the same text without a CR, or
    // an empty answer, passes.
    const std::size_t cr = answer.find('\r');
    if (cr == std::string::npos) {
        firstLine = answer;
        return true;
    }
    firstLine = answer.substr(0, cr);
    return firstLine.find("200") != std::string::npos;
}

} // namespace titleUpdate
