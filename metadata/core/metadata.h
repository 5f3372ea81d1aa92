#pragma once
// Everything known about one track, as typed ID3v2 frame values keyed by frame id.
// Copies gain a TENC frame naming the program when the source had none. Values never
// change once made, so a copy shares them with its source instead of cloning them: a
// track's metadata is copied into every playlist entry and title record, and a picture
// must not be copied with it each time. The shared counts are atomic, so copies may go
// to other threads.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/text/unicode/uniString.h"

// The tag readers keep at most this many values of one file, pictures not counted, and at
// most kMaxTagPictures pictures: a value costs far more than the bytes of a tiny frame or
// comment, so only a cap bounds what a flood of them costs. Pictures count apart so that
// a flood of comments does not cost the cover.
constexpr std::size_t kMaxTagValues = 1000;
constexpr std::size_t kMaxTagPictures = 100;

class metadata {
public:
    // A frame value: immutable once made.
    class metaValue_base {
    public:
        virtual ~metaValue_base() = default;
        virtual std::unique_ptr<metaValue_base> clone() const = 0;
        // a new value of this value's type, built from the list
        virtual std::unique_ptr<metaValue_base> createFromStringList(const std::vector<uniString::utf8>& list) const = 0;
        // the same, moving the list's strings into the value
        virtual std::unique_ptr<metaValue_base> createFromStringList(std::vector<uniString::utf8>&& list) const = 0;
        // the element with attributes
        virtual uniString::utf8 toXML(const std::string& tag) const = 0;
        // "<tag>" + escaped text form + "</tag>"
        virtual uniString::utf8 toElement(const std::string& tag) const = 0;
        virtual uniString::utf8 toText() const = 0;
    };

    template <typename T> class metaValue;

    using valueMap = std::multimap<std::string, std::shared_ptr<const metaValue_base>>;
    using const_iterator = valueMap::const_iterator;

    metadata() = default;
    metadata(const metadata& other);
    metadata& operator=(const metadata& other);
    metadata(metadata&&) noexcept = default;
    metadata& operator=(metadata&&) noexcept = default;
    ~metadata();

    void assign(const metadata& other);
    void clear();
    // appended after every value already stored under the id; the object owns the value
    void addValue(const std::string& frameId, std::unique_ptr<metaValue_base> value);
    void addValue(const std::string& frameId, metaValue_base* value);
    void removeValues(const std::string& frameId);

    bool noTitle() const;
    // text form of the first value of the id; empty when absent
    uniString::utf8 getText(const std::string& frameId) const;
    // the track gain in dB from the first replay-gain user text; false, gain untouched, when there
    // is none or its text is not a number (parseReplayGain)
    bool getReplayGain(double& gain) const;
    // the text of the first replay-gain user text; null when there is none
    const uniString::utf8* replayGainText() const;
    bool hasReplayGain() const;

    const_iterator begin() const { return m_values.begin(); }
    const_iterator end() const { return m_values.end(); }
    bool empty() const { return m_values.empty(); }
    std::size_t size() const { return m_values.size(); }

private:
    valueMap m_values;

    friend const metaValue_base* metadataFind(const metadata& md, const std::string& frameId);
    friend bool metadataHas(const metadata& md, const std::string& frameId);
};

// first value of the id or null; owned by the object
const metadata::metaValue_base* metadataFind(const metadata& md, const std::string& frameId);
bool metadataHas(const metadata& md, const std::string& frameId);

uniString::utf8 valueToText(const metadata::metaValue_base* value);
uniString::utf8 valueToXML(const std::string& tag, const metadata::metaValue_base* value);
uniString::utf8 valueToElement(const std::string& tag, const metadata::metaValue_base* value);
