/*
 * Picks the encoder class for an endpoint from one name table and builds it from the endpoint's
 * settings. Both public makers share the same template and differ in the classes they pass and in
 * whether the encoder registers with the distributor.
 */
#include "audio/encoders/factory/encoderFactory.h"

#include <string>

#include "audio/encoders/aac/aacenc.h"
#include "audio/encoders/framework/specific_encoder.h"
#include "audio/encoders/mp3/mp3enc.h"

namespace {

enum class encoderKind { none, mp3, aac };

// Lookup and encoderNames both read this table, so a new row is accepted and listed at once; a new
// kind also needs a case in make.
const struct {
    const char* name;
    encoderKind kind;
} kEncoders[] = {{"mp3", encoderKind::mp3}, {"mpeg", encoderKind::mp3}, {"aacp", encoderKind::aac}};

encoderKind kindOf(const endpointConfig& endpoint)
{
    const std::string type(endpoint.encoderSettings.encoder);
    for (const auto& known : kEncoders)
        if (type == known.name) return known.kind;
    return encoderKind::none;
}

// The factory returns null for an unknown name, but exceptions from a constructor pass through,
// among them a failed registration when registered is true.
template <class Product, class Aac, class Mp3>
std::unique_ptr<Product> make(const endpointConfig& endpoint, bool registered)
{
    const auto& s = endpoint.encoderSettings;
    const auto rate = static_cast<uint32_t>(s.samplerate);
    const auto channels = static_cast<uint32_t>(s.channels);
    const auto bitRate = static_cast<uint32_t>(s.bitrate);
    switch (kindOf(endpoint)) {
    case encoderKind::mp3:
        return std::make_unique<Mp3>(registered, rate, channels, bitRate, static_cast<uint32_t>(s.mp3quality),
                                     static_cast<uint32_t>(s.mp3mode));
    case encoderKind::aac:
        return std::make_unique<Aac>(registered, rate, channels, bitRate);
    case encoderKind::none:
        break;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<abstractEncoder> makeEncoderThread(const endpointConfig& endpoint)
{
    return make<abstractEncoder, specific_encoder<aacenc>, specific_encoder<mp3enc>>(endpoint, true);
}

std::unique_ptr<encoderBase> makeEncoder(const endpointConfig& endpoint)
{
    return make<encoderBase, aacenc, mp3enc>(endpoint, false);
}

std::string encoderNames()
{
    // The separator is added only once the text is non-empty, so none leads or trails.
    std::string names;
    for (const auto& known : kEncoders)
        names += (names.empty() ? "" : ", ") + std::string(known.name);
    return names;
}
