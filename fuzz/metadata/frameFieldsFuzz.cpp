// The frame-field parser over arbitrary bodies with every descriptor the tag reader uses.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "metadata/core/id3v2FrameFactory.h"
#include "metadata/id3v2/codec/frameFields.h"

namespace {

struct descriptorRow {
    const char* frameId;
    const char* descriptor;
};

const descriptorRow kRows[] = {
    {"PRIV", "u b"},     {"PCNT", "y"},       {"GEOB", "e u s s b"}, {"POPM", "u c y"},
    {"IPLS", "e s+"},    {"WXXX", "e s u"},   {"COMM", "e l s s"},   {"USLT", "e l s s"},
    {"APIC", "e u c s b"}, {"MCDI", "b"},     {"TXXX", "e s s"},     {"TCON", "e s"},
    {"TDRC", "e s"},     {"TRCK", "e s"},     {"WOAR", "u+"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const descriptorRow& row = kRows[data[0] % (sizeof(kRows) / sizeof(kRows[0]))];
    const std::vector<unsigned char> body(data + 1, data + size);
    try {
        const auto fields = parseFrameFields(body, row.descriptor);
        for (const auto& field : fields)
            if (uniString::validUtf8OrLatin1(field) != field)
                __builtin_trap(); // every field must already be well-formed UTF-8
        if (!fields.empty()) {
            const auto value = id3v2FrameFactory::makeValue(row.frameId, fields);
            value->toXML(row.frameId);
            value->toElement(row.frameId);
            value->clone();
        }
    } catch (const std::exception&) {
        // malformed bodies are reported by exceptions; the reader drops the frame
    }
    return 0;
}
