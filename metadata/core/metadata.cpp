#include "metadata/core/metadata.h"

#include <locale>
#include <sstream>

#include "config/versionInfo.h"
#include "metadata/core/frameIds.h"
#include "metadata/core/metaValue.h"

namespace {

const char* const kEncoderFrame = "TENC";

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// atof under the POSIX locale: leading blanks, optional sign, digits, '.' and an exponent;
// stops at the first character that does not fit and gives 0 without a number
double posixAtof(const uniString::utf8& text)
{
    const std::string s = text.toStdString();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    std::string number;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        number += s[i++];
    bool anyDigit = false;
    for (; i < s.size() && isAsciiDigit(s[i]); ++i, anyDigit = true)
        number += s[i];
    if (i < s.size() && s[i] == '.') {
        number += s[i++];
        for (; i < s.size() && isAsciiDigit(s[i]); ++i, anyDigit = true)
            number += s[i];
    }
    if (!anyDigit)
        return 0.0;
    if (i + 1 < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            exponent += s[j++];
        if (j < s.size() && isAsciiDigit(s[j])) {
            for (; j < s.size() && isAsciiDigit(s[j]); ++j)
                exponent += s[j];
            number += exponent;
        }
    }
    std::istringstream in(number);
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    return in.fail() ? 0.0 : value;
}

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
    addValue(frameId, std::unique_ptr<metaValue_base>(value));
}

void metadata::removeValues(const std::string& frameId)
{
    m_values.erase(frameId);
}

bool metadata::noTitle() const
{
    return m_values.find(ID3V2::TIT2()) == m_values.end();
}

uniString::utf8 metadata::getText(const std::string& frameId) const
{
    // the earliest added value of the id
    return valueToText(metadataFind(*this, frameId));
}

bool metadata::getReplayGain(double& gain) const
{
    const auto range = m_values.equal_range(ID3V2::TXXX());
    for (auto it = range.first; it != range.second; ++it) {
        const auto* userText = dynamic_cast<const metaValue<ID3V2::userText_t>*>(it->second.get());
        if (!userText)
            continue;
        const uniString::utf8& description = userText->value().description;
        if (description == uniString::utf8("replaygain_track_gain") ||
            description == uniString::utf8("REPLAYGAIN_TRACK_GAIN")) {
            gain = posixAtof(userText->value().text);
            return true;
        }
    }
    return false;
}

bool metadata::hasReplayGain() const
{
    double scratch = 0.0;
    return getReplayGain(scratch);
}

const metadata::metaValue_base* metadataFind(const metadata& md, const std::string& frameId)
{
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
