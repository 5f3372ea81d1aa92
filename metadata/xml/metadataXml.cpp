/*
 * Builds two XML forms of a track's metadata by joining lines of text, from tags, from a file name
 * under a pattern, or from the other form. A name goes through filenameTokens first; when that
 * fails, the failure is logged and the base name serves as the title, so a document still results.
 * The conversions parse the input, read artist, album and title by path and build a new document,
 * so nothing else of the input survives.
 */
#include "metadata/xml/metadataXml.h"

#include <exception>
#include <memory>

#include "base/text/xml/xmlNode.h"
#include "metadata/core/frameIds.h"
#include "metadata/core/logExcerpt.h"
#include "metadata/filename/filenameMetadata.h"
#include "metadata/metadataLog.h"
#include "base/util/xmlEscape.h"

namespace {

// The frame-id form and the converted song form begin with this line; metadataTo3901 and
// filenameTo3901 begin with the metadata tag instead.
const uniString::utf8 kDeclaration("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
const uniString::utf8 kMetadataOpen("<metadata>");
const uniString::utf8 kMetadataClose("</metadata>");
const uniString::utf8 kTab("\t");
const uniString::utf8 kTwoTabs("\t\t");
const uniString::utf8 kLineEnd("\n");

uniString::utf8 line(const uniString::utf8& indent, const uniString::utf8& text)
{
    return indent + text + kLineEnd;
}

// Only the text passes through answerEscape; the name goes in as it stands, so it must already be
// a valid element name.
uniString::utf8 element(const std::string& name, const uniString::utf8& text)
{
    return "<" + uniString::utf8(name) + ">" + uniString::utf8(answerEscape(text.toStdString())) + "</" + uniString::utf8(name) + ">";
}

void logFilenameFailure(const std::exception& failure)
{
    metadataLog().error("Failure converting filename to metadata " +
                        logExcerpt(uniString::utf8(failure.what())));
}

// the tokens of name under pattern; false (logged) when the pattern or the name fails
bool filenameTokens(const uniString::utf8& name, const uniString::utf8& pattern, filenameMetadata::tokenMap& tokens)
{
    try {
        filenameMetadata parser;
        parser.setPattern(pattern);
        parser.parse(name);
        // Assigned last, so the caller's map is unchanged when setPattern or parse throws.
        tokens = parser.getTokens();
        return true;
    } catch (const std::exception& failure) {
        logFilenameFailure(failure);
        return false;
    }
}

// A frame without a token gives empty text, so callers treat missing and empty alike.
uniString::utf8 token(const filenameMetadata::tokenMap& tokens, const std::string& frameId)
{
    const auto it = tokens.find(uniString::utf8(frameId));
    return it == tokens.end() ? uniString::utf8() : it->second;
}

struct documentDeleter {
    void operator()(xmlNode* node) const { deleteXmlNode(node); }
};
using document = std::unique_ptr<xmlNode, documentDeleter>;

document parseDocument(const uniString::utf8& text)
{
    return document(xmlParseString(text.toStdString()));
}

} // namespace

// The six values come in a fixed order. What metadataFind returns goes to valueToElement untested,
// while filenameTo3901 drops empty values itself. The length is written as 0 whatever the track.
uniString::utf8 metadataTo3901(const metadata& md)
{
    struct songLine {
        const std::string& frameId;
        const char* name;
    };
    const songLine lines[] = {
        {ID3V2::TIT2(), "name"}, {ID3V2::TPE1(), "artist"}, {ID3V2::TALB(), "album"},
        {ID3V2::COMM(), "comment"}, {ID3V2::TCON(), "genre"}, {ID3V2::TYER(), "year"},
    };
    uniString::utf8 out = line(uniString::utf8(), kMetadataOpen);
    out += line(kTab, uniString::utf8("<length>0</length>"));
    out += line(kTab, uniString::utf8("<song>"));
    for (const auto& l : lines)
        out += line(kTwoTabs, valueToElement(l.name, metadataFind(md, l.frameId)));
    out += line(kTab, uniString::utf8("</song>"));
    out += line(uniString::utf8(), kMetadataClose);
    return out;
}

uniString::utf8 filenameTo3901(const uniString::utf8& name, const uniString::utf8& pattern)
{
    uniString::utf8 out = line(uniString::utf8(), kMetadataOpen);
    out += line(kTab, uniString::utf8("<length>0</length>"));
    out += line(kTab, uniString::utf8("<song>"));
    filenameMetadata::tokenMap tokens;
    // A pattern that works but finds no title leaves the name element out; the base name steps in
    // only when filenameTokens fails. With just an artist token, the song holds one artist line.
    if (filenameTokens(name, pattern, tokens)) {
        struct songLine {
            const std::string& frameId;
            const char* name;
        };
        const songLine lines[] = {
            {ID3V2::TIT2(), "name"}, {ID3V2::TPE1(), "artist"}, {ID3V2::TALB(), "album"},
            {ID3V2::TCON(), "genre"}, {ID3V2::TYER(), "year"},
        };
        for (const auto& l : lines) {
            const uniString::utf8 text = token(tokens, l.frameId);
            if (!text.empty())
                out += line(kTwoTabs, element(l.name, text));
        }
    } else {
        out += element("name", baseName(name));
    }
    out += line(kTab, uniString::utf8("</song>"));
    out += line(uniString::utf8(), kMetadataClose);
    return out;
}

uniString::utf8 xml3902To3901(const uniString::utf8& frameIdForm)
{
    uniString::utf8 artist, album, title;
    {
        // The block frees the parsed tree before the new document is built; the three values are
        // strings of their own. A missing element gives empty text, and empty values are left out
        // below.
        document root = parseDocument(frameIdForm);
        artist = xmlPathValue(root.get(), "/metadata/" + ID3V2::TPE1(), uniString::utf8());
        album = xmlPathValue(root.get(), "/metadata/" + ID3V2::TALB(), uniString::utf8());
        title = xmlPathValue(root.get(), "/metadata/" + ID3V2::TIT2(), uniString::utf8());
    }
    uniString::utf8 out = line(uniString::utf8(), kDeclaration);
    out += line(uniString::utf8(), kMetadataOpen);
    out += line(uniString::utf8(), uniString::utf8("<song>"));
    if (!album.empty())
        out += line(kTwoTabs, element("album", album));
    if (!artist.empty())
        out += line(kTwoTabs, element("artist", artist));
    if (!title.empty())
        out += line(kTwoTabs, element("name", title));
    out += line(uniString::utf8(), uniString::utf8("</song>"));
    out += line(uniString::utf8(), kMetadataClose);
    return out;
}

uniString::utf8 metadataTo3902(const metadata& md, const uniString::utf8& extension)
{
    uniString::utf8 out = line(uniString::utf8(), kDeclaration);
    out += line(uniString::utf8(), kMetadataOpen);
    for (const auto& entry : md) {
        // APIC, the ID3v2 picture frame, is left out; the other frames follow in the order of md.
        if (entry.first == ID3V2::APIC())
            continue;
        const uniString::utf8 text = valueToXML(entry.first, entry.second.get());
        if (!text.empty())
            out += line(uniString::utf8(), text);
    }
    // Neither escaped nor given a line end here, so the extension must be well-formed XML by
    // itself.
    out += extension;
    out += line(uniString::utf8(), kMetadataClose);
    return out;
}

uniString::utf8 filenameTo3902(const uniString::utf8& name, const uniString::utf8& pattern,
                               const uniString::utf8& extension)
{
    uniString::utf8 out = line(uniString::utf8(), kDeclaration);
    out += line(uniString::utf8(), kMetadataOpen);
    filenameMetadata::tokenMap tokens;
    if (filenameTokens(name, pattern, tokens)) {
        // Each token becomes an element named by its own key, and an empty one is written too,
        // unlike in filenameTo3901.
        for (const auto& t : tokens)
            out += line(uniString::utf8(), element(t.first.toStdString(), t.second));
    } else {
        out += line(uniString::utf8(), element(ID3V2::TIT2(), baseName(name)));
    }
    out += extension;
    out += line(uniString::utf8(), kMetadataClose);
    return out;
}

// The reverse of xml3902To3901: name, artist and album below the song element become the title,
// artist and album frames. Genre, year and comment are not carried over.
uniString::utf8 xml3901To3902(const uniString::utf8& songForm)
{
    uniString::utf8 artist, album, title;
    {
        document root = parseDocument(songForm);
        artist = xmlPathValue(root.get(), "/metadata/song/artist", uniString::utf8());
        album = xmlPathValue(root.get(), "/metadata/song/album", uniString::utf8());
        title = xmlPathValue(root.get(), "/metadata/song/name", uniString::utf8());
    }
    uniString::utf8 out = line(uniString::utf8(), kDeclaration);
    out += line(uniString::utf8(), kMetadataOpen);
    if (!album.empty())
        out += line(kTwoTabs, element(ID3V2::TALB(), album));
    if (!artist.empty())
        out += line(kTwoTabs, element(ID3V2::TPE1(), artist));
    if (!title.empty())
        out += line(kTwoTabs, element(ID3V2::TIT2(), title));
    out += line(uniString::utf8(), kMetadataClose);
    return out;
}

// The base name is used in three cases: the pattern or the name fails, no title token is found, or
// the title is empty.
uniString::utf8 titleFromFilename(const uniString::utf8& name, const uniString::utf8& pattern)
{
    filenameMetadata::tokenMap tokens;
    uniString::utf8 title;
    if (filenameTokens(name, pattern, tokens))
        title = token(tokens, ID3V2::TIT2());
    return title.empty() ? baseName(name) : title;
}

// The default is returned for a null root or a path without a node. An element that exists gives
// its own text, even when that is empty.
uniString::utf8 xmlPathValue(xmlNode* root, const std::string& path, const uniString::utf8& defaultValue)
{
    if (!root)
        return defaultValue;
    const xmlNode* node = root->nodeAtPath(path);
    return node ? uniString::utf8(node->text()) : defaultValue;
}
