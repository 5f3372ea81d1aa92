#pragma once
// Chooses the value type of an ID3v2 frame id and builds the value from a string list.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "metadata/core/metadata.h"

class id3v2FrameFactory {
public:
    id3v2FrameFactory();

    // A value of the id's type (a text list for ids without a row; the lookup is
    // case-sensitive). Throws std::runtime_error when the value type cannot parse the list.
    // The list's strings move into the value.
    static std::unique_ptr<metadata::metaValue_base> makeValue(const std::string& frameId,
                                                               std::vector<uniString::utf8> list);

private:
    std::unique_ptr<metadata::metaValue_base> make(const std::string& frameId,
                                                   std::vector<uniString::utf8>&& list) const;

    std::map<std::string, std::unique_ptr<metadata::metaValue_base>> m_prototypes;
};
