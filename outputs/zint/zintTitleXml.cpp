/*
 * Builds a title's XML metadata in the song form (3901) or the frame-id form (3902). Both
 * functions test the title's origin in the same order: relayed XML, a relayed plain title, tags,
 * and last the title text read through the configured pattern. The two chains must stay in step,
 * or one title could be described from different sources in the two forms.
 */
#include "outputs/zint/zintTitleXml.h"

#include <exception>
#include <string>

#include "base/text/outside/outsideText.h"
#include "base/text/url/urlEncoding.h"
#include "config/config.h"
#include "metadata/xml/metadataXml.h"
#include "outputs/log/streamLog.h"

namespace {

const std::string tag = "[ZINT2] ";

// Only conversions of relayed XML go through here: a failure is logged and gives an empty text
// instead of an exception.
template <class Convert>
uniString::utf8 convertOrEmpty(Convert convert, const char* fromForm)
{
    try {
        return convert();
    } catch (const std::exception& e) {
        streamLog().error(tag + "Could not parse " + fromForm + " metadata " + logEscape(e.what()));
    } catch (...) {
        streamLog().error(tag + "Could not parse " + fromForm + " metadata due to unknown exception");
    }
    return uniString::utf8();
}

// A relayed title arrives URL-encoded: form-encoded from the title page ("DJ+Soak+Set+1"), every
// other byte escaped from the relay ("Relay%20Tune", a plus as %2B). The XML carries the text.
uniString::utf8 relayedText(const titleRecord& title)
{
    std::string text = title.title.toStdString();
    // Must come before the decoding: "A+B%2BC" becomes "A B%2BC" and then "A B+C". The other order
    // would turn the real plus into a space.
    for (char& c : text)
        if (c == '+')
            c = ' ';
    return urlDecodeLenient(text);
}

bool fromTags(const titleRecord& title)
{
    return !title.trackMetadata.noTitle() && gOptions.usemetadata();
}

} // namespace

uniString::utf8 zintTitleXml::songForm(const titleRecord& title)
{
    if (title.relayed3901)
        return title.xmlMetadata;
    if (title.relayed3902)
        return convertOrEmpty([&] { return xml3902To3901(title.xmlMetadata); }, "3902");
    if (title.relayedTitle)
        return filenameTo3901(relayedText(title), uniString::utf8("%N"));
    if (fromTags(title))
        return metadataTo3901(title.trackMetadata);
    return filenameTo3901(title.title, gOptions.metadatapattern());
}

uniString::utf8 zintTitleXml::frameIdForm(const titleRecord& title)
{
    if (title.relayed3901)
        return convertOrEmpty([&] { return xml3901To3902(title.xmlMetadata); }, "3901");
    if (title.relayed3902)
        return title.xmlMetadata;
    // Relayed text uses a fixed pattern, so the configured one does not affect it, and it carries
    // no extension XML.
    if (title.relayedTitle)
        return filenameTo3902(relayedText(title), uniString::utf8("%N"), uniString::utf8());
    if (fromTags(title))
        return metadataTo3902(title.trackMetadata, title.extensionXml);
    return filenameTo3902(title.title, gOptions.metadatapattern(), title.extensionXml);
}
