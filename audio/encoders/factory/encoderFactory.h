#pragma once
// The encoders of an endpoint's settings. The encoder text is compared exactly: "mp3" and "mpeg" give
// the MP3 encoder, "aacp" the AAC family encoder, anything else none.

#include <memory>
#include <string>

#include "audio/encoders/encoderBase.h"
#include "audio/encoders/framework/abstractEncoder.h"
#include "config/endpointConfig.h"

// The endpoint's threaded encoder, registered with the distributor at once (before its thread starts).
// Null for an unknown encoder text.
std::unique_ptr<abstractEncoder> makeEncoderThread(const endpointConfig& endpoint);

// A plain encoder that the caller sets up and drives through demand_process with PCM it has already
// brought to the endpoint's rate and channel count; never registered. Null for an unknown encoder text.
std::unique_ptr<encoderBase> makeEncoder(const endpointConfig& endpoint);

// the encoder texts there are, in the form "mp3, mpeg, aacp"
std::string encoderNames();
