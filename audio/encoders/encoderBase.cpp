#include "audio/encoders/encoderBase.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "audio/pcm/decodedDataDistributor.h"
#include "audio/pcm/pcmLog.h"

encoderBase::encoderBase(bool registerWithDistributor, int sampleRate, int channels)
{
    if (!registerWithDistributor) return;
    if (!gDecodedDataDistributor) throw std::logic_error("encoderBase no decoded-data distributor to register with");
    gDecodedDataDistributor->registerEncoder(this, sampleRate, channels);
    m_registered = true;
}

encoderBase::~encoderBase()
{
    try {
        unregisterFromDistributor();
    } catch (const std::exception& e) {
        pcmLog().error(std::string("[ENCODER] ") + e.what());
    } catch (...) {
    }
}

void encoderBase::unregisterFromDistributor()
{
    if (!m_registered.exchange(false)) return;
    if (gDecodedDataDistributor) gDecodedDataDistributor->unregisterEncoder(this);
}
