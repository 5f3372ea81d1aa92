#include "audio/capture/lostAudioReport.h"

uint64_t lostAudioReport::add(uint64_t bytes, clock::time_point now) {
    m_unreported += bytes;
    if (m_unreported == 0) return 0;
    if (m_reported && now - m_lastReport < m_spacing) return 0;
    m_reported = true;
    m_lastReport = now;
    return takeUnreported();
}

uint64_t lostAudioReport::takeUnreported() {
    const uint64_t bytes = m_unreported;
    m_unreported = 0;
    return bytes;
}
