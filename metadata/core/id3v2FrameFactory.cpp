/*
 * Maps a frame id to a default-built prototype of its value type and has that prototype build the
 * real value from the strings. makeValue goes through one shared table that lookups do not change,
 * so they need no lock.
 */
#include "metadata/core/id3v2FrameFactory.h"

#include <utility>

#include "metadata/core/metaValue.h"

namespace {

// built during static initialisation and only read afterwards
const id3v2FrameFactory gFrameFactory;

template <typename T> std::unique_ptr<metadata::metaValue_base> prototype()
{
    return std::make_unique<metadata::metaValue<T>>();
}

} // namespace

id3v2FrameFactory::id3v2FrameFactory()
{
    // A further id with a type of its own needs a row here; without one its value is a text list.
    m_prototypes["TCON"] = prototype<ID3V2::genreList>();
    m_prototypes["COMM"] = prototype<ID3V2::comment_t>();
    m_prototypes["WXXX"] = prototype<ID3V2::userUrl_t>();
    m_prototypes["TXXX"] = prototype<ID3V2::userText_t>();
    m_prototypes["POPM"] = prototype<ID3V2::popularimeter_t>();
    m_prototypes["USLT"] = prototype<ID3V2::unsyncLyrics_t>();
    m_prototypes["APIC"] = prototype<ID3V2::picture_t>();
    m_prototypes["MCDI"] = prototype<ID3V2::mcdi_t>();
    m_prototypes["UFID"] = prototype<ID3V2::ufid_t>();
    m_prototypes["TRCK"] = prototype<ID3V2::part_t>();
    m_prototypes["TPOS"] = prototype<ID3V2::part_t>();
    m_prototypes["GEOB"] = prototype<ID3V2::geob_t>();
    m_prototypes["PRIV"] = prototype<ID3V2::priv_t>();
    m_prototypes["TDRC"] = prototype<ID3V2::timestamp_t>();
    m_prototypes["TDOR"] = prototype<ID3V2::timestamp_t>();
}

std::unique_ptr<metadata::metaValue_base> id3v2FrameFactory::make(const std::string& frameId,
                                                                  std::vector<uniString::utf8>&& list) const
{
    // TRCK yields a part_t value, while TIT2 and a lower-case trck have no row and yield a text
    // list. The prototype only selects the type: createFromStringList makes a new object.
    const auto it = m_prototypes.find(frameId);
    if (it != m_prototypes.end())
        return it->second->createFromStringList(std::move(list));
    return std::make_unique<textListValue>(std::move(list));
}

// gFrameFactory must be built before this runs, so static initialisers in other files cannot rely
// on this call.
std::unique_ptr<metadata::metaValue_base> id3v2FrameFactory::makeValue(const std::string& frameId,
                                                                       std::vector<uniString::utf8> list)
{
    return gFrameFactory.make(frameId, std::move(list));
}
