/*
 * Stores a track's frame values in a multimap of shared pointers to constant values, so copying a
 * track copies ids and pointers but not the values. Both copy operations run through assign, which
 * drops null entries and adds the encoder frame when it is missing; moves take the map as it is.
 * Values of one id stay in the order they were added, and metadataFind, and getText through it,
 * answer with the earliest.
 */
#include "metadata/core/metadata.h"


#include "config/versionInfo.h"
#include "metadata/core/frameIds.h"
#include "metadata/core/metaValue.h"
#include "metadata/core/replayGainText.h"

namespace {

const char* const kEncoderFrame = "TENC";

} // namespace

metadata::metadata(const metadata& other)
{
    assign(other);
}

metadata& metadata::operator=(const metadata& other)
{
    if (this != &other)
        assign(other);
    return *this;
}

metadata::~metadata()
{
    clear();
}

void metadata::assign(const metadata& other)
{
    // The new map is complete before the swap, so a failed allocation while copying leaves the old
    // values in place. The source is sorted, so the hint at the end keeps each insertion cheap and
    // equal ids in order.
    valueMap copy;
    for (const auto& entry : other.m_values)
        if (entry.second)
            copy.emplace_hint(copy.end(), entry.first, entry.second);
    m_values.swap(copy);
    if (m_values.find(kEncoderFrame) == m_values.end()) {
        const std::vector<uniString::utf8> stamp{"PELLMOOR KELD/posix(linux x64) v" + versionString()};
        addValue(kEncoderFrame, std::make_unique<textListValue>(stamp));
    }
}

void metadata::clear()
{
    m_values.clear();
}

void metadata::addValue(const std::string& frameId, std::unique_ptr<metaValue_base> value)
{
    // insertion at the upper bound keeps values of one id in the order added
    m_values.emplace_hint(m_values.upper_bound(frameId), frameId, std::move(value));
}

void metadata::addValue(const std::string& frameId, metaValue_base* value)
{
    // Wrapped at once, so the value is freed even if the insertion throws.
    addValue(frameId, std::unique_ptr<metaValue_base>(value));
}

void metadata::removeValues(const std::string& frameId)
{
    m_values.erase(frameId);
}

bool metadata::noTitle() const
{
    // Tests for the frame, not its text: a TIT2 value with an empty text still counts as a title.
    return m_values.find(ID3V2::TIT2()) == m_values.end();
}

uniString::utf8 metadata::getText(const std::string& frameId) const
{
    // the earliest added value of the id
    return valueToText(metadataFind(*this, frameId));
}

const uniString::utf8* metadata::replayGainText() const
{
    const auto range = m_values.equal_range(ID3V2::TXXX());
    for (auto it = range.first; it != range.second; ++it) {
        // A null value, or one of another type under this id, casts to null and is passed over.
        const auto* userText = dynamic_cast<const metaValue<ID3V2::userText_t>*>(it->second.get());
        if (!userText)
            continue;
        const uniString::utf8& description = userText->value().description;
        if (description == uniString::utf8("replaygain_track_gain") ||
            description == uniString::utf8("REPLAYGAIN_TRACK_GAIN"))
            return &userText->value().text;
    }
    return nullptr;
}

bool metadata::getReplayGain(double& gain) const
{
    // the earliest tag decides: one that cannot be read is no gain, whatever follows it
    const uniString::utf8* text = replayGainText();
    return text && parseReplayGain(text->toStdString(), gain);
}

bool metadata::hasReplayGain() const
{
    double scratch = 0.0;
    return getReplayGain(scratch);
}

const metadata::metaValue_base* metadataFind(const metadata& md, const std::string& frameId)
{
    // find() may return any one of several equal ids; lower_bound gives the first.
    const auto it = md.m_values.lower_bound(frameId);
    return (it == md.m_values.end() || it->first != frameId) ? nullptr : it->second.get();
}

bool metadataHas(const metadata& md, const std::string& frameId)
{
    return md.m_values.count(frameId) > 0;
}

uniString::utf8 valueToText(const metadata::metaValue_base* value)
{
    return value ? value->toText() : uniString::utf8();
}

uniString::utf8 valueToXML(const std::string& tag, const metadata::metaValue_base* value)
{
    return value ? value->toXML(tag) : uniString::utf8();
}

uniString::utf8 valueToElement(const std::string& tag, const metadata::metaValue_base* value)
{
    return value ? value->toElement(tag) : uniString::utf8();
}
