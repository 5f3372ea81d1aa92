/*
 * Turns decoded PCM blocks into one encoded temporary file per chosen endpoint. The first diskFunc
 * call fixes the input format and opens the outputs; each call then takes its block through
 * resampler, encoder and fwrite, one output after another. finish must follow the last block, to
 * drain what the resamplers and encoders hold back. The outputs share the same two work buffers,
 * so each piece is written out before the next one is made. The caller takes a file over by
 * clearing its handle and name.
 */
#include "outputs/converter/specialFileConversion.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "audio/encoders/encoderBase.h"
#include "audio/encoders/factory/encoderFactory.h"
#include "audio/pcm/resampler.h"
#include "config/config.h"
#include "outputs/log/streamLog.h"

namespace {

const std::string tag = "[SPECIALFILECONVERTER] ";

void debug(const std::string& text)
{
    if (gOptions.fileconverterdebug())
        streamLog().debug(tag + text);
}

} // namespace

specialFileConversion::specialFileConversion(std::vector<endpointConfig> endpoints, std::vector<std::size_t> indices,
                                             std::string tempDir)
    : m_endpoints(std::move(endpoints)), m_indices(std::move(indices)), m_tempDir(std::move(tempDir))
{
}

specialFileConversion::~specialFileConversion()
{
    // An output that was taken over has no handle and no name, so both tests pass it by. A failed
    // fdopen leaves a name without a handle, and that file is still deleted.
    for (output& out : m_outputs) {
        if (out.file)
            std::fclose(out.file);
        if (!out.name.empty()) {
            debug("Removing temp file " + out.name);
            ::unlink(out.name.c_str());
        }
    }
}

void specialFileConversion::openOutputs()
{
    m_resampled.resize(resampleBufferBytes / sizeof(int16_t));
    m_encoded.resize(encodeBufferBytes);
    for (std::size_t index : m_indices) {
        const endpointConfig& e = m_endpoints[index];
        output out;
        out.endpointIndex = index;
        out.converter = std::make_unique<resampler>(static_cast<int>(m_sampleRate), static_cast<int>(m_channels),
                                                    e.encoderSettings.samplerate, e.encoderSettings.channels);
        out.encoder = makeEncoder(e);
        if (!out.encoder)
            throw std::runtime_error("Unknown encoder type " + e.encoderSettings.encoder.toStdString());
        out.encoder->setup();
        std::string pattern = m_tempDir + "sfc-XXXXXX";
        debug("Opening temp file " + pattern);
        // mkstemp replaces the X letters in place, so pattern holds the real file name afterwards.
        const int fd = ::mkstemp(&pattern[0]);
        if (fd >= 0) {
            out.name = pattern;
            out.file = ::fdopen(fd, "w+b");
            // A failed fdopen does not take the descriptor over, so it is closed here.
            if (!out.file)
                ::close(fd);
        }
        if (!out.file) {
            const std::string name = pattern;
            // The unfinished output joins the list before the throw so that the destructor deletes
            // the file mkstemp may have made.
            m_outputs.push_back(std::move(out));
            throw std::runtime_error("Could not create temp file " + name);
        }
        debug("Temp file " + out.name + " created");
        m_outputs.push_back(std::move(out));
    }
    if (m_outputs.empty())
        throw std::runtime_error("Internal error, no ZINT21 endpoints");
}

void specialFileConversion::write(output& out, uint64_t bytes)
{
    if (bytes && std::fwrite(m_encoded.data(), 1, bytes, out.file) != bytes)
        throw std::runtime_error("I/O error writing to " + out.name);
}

void specialFileConversion::encodeInto(output& out, const int16_t* pcm, uint64_t bytes)
{
    // Slices end on whole frames: with 6 channels a frame is 12 bytes, and 32768 / 12 * 12 gives
    // 32760. The max keeps a channel count of zero from causing a division by zero.
    const uint64_t frameBytes = 2u * static_cast<uint64_t>(std::max(1, out.converter->outputChannels()));
    const uint64_t slice = encodeSliceBytes / frameBytes * frameBytes;
    const uint8_t* from = reinterpret_cast<const uint8_t*>(pcm);
    while (bytes > 0) {
        const uint64_t n = std::min(bytes, slice);
        write(out, out.encoder->demand_process(reinterpret_cast<const int16_t*>(from), n, m_encoded.data(),
                                               m_encoded.size()));
        from += n;
        bytes -= n;
    }
}

void specialFileConversion::diskFunc(uint32_t sampleRate, uint32_t channels, const int16_t* data, uint64_t bytes)
{
    if (m_sampleRate != 0 && m_sampleRate != sampleRate)
        throw std::runtime_error("diskFunc frequency mismatch");
    if (m_channels != 0 && m_channels != channels)
        throw std::runtime_error("diskFunc channels mismatch");
    // Stored before openOutputs, which builds the resamplers from these two values.
    m_sampleRate = sampleRate;
    m_channels = channels;
    if (m_outputs.empty())
        openOutputs();
    for (output& out : m_outputs) {
        const uint8_t* from = reinterpret_cast<const uint8_t*>(data);
        uint64_t left = bytes;
        // a block may resample to more than the buffer holds: it goes in slices that surely fit
        const uint64_t fitting = out.converter->inputBytesFitting(resampleBufferBytes);
        // With zero the loop below would take nothing off left and never end.
        if (fitting == 0)
            throw std::runtime_error("diskFunc resample buffer too small");
        while (left > 0) {
            const uint64_t n = std::min(left, fitting);
            const uint64_t m = out.converter->process(reinterpret_cast<const int16_t*>(from), n, m_resampled.data(),
                                                      resampleBufferBytes);
            encodeInto(out, m_resampled.data(), m);
            from += n;
            left -= n;
        }
    }
    m_decodedBytes += bytes;
}

void specialFileConversion::finish()
{
    if (m_outputs.empty())
        return;
    for (output& out : m_outputs) {
        // The resampler's tail must reach the encoder before the encoder is flushed, or the end of
        // the sound would be lost.
        const uint64_t m = out.converter->process(nullptr, 0, m_resampled.data(), resampleBufferBytes);
        encodeInto(out, m_resampled.data(), m);
        write(out, out.encoder->demand_process(nullptr, 0, m_encoded.data(), m_encoded.size()));
        std::fflush(out.file);
    }
}
