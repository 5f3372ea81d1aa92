#pragma once
// Counts the bytes this test binary holds through operator new, so that a test can bound
// what one call costs at its peak. Linking allocationMeter.cpp replaces the global
// operator new and delete of the binary; memory from malloc alone (libFLAC, stdio) is
// not seen.

#include <cstddef>

namespace metadataTest {

class allocationMeter {
public:
    // starts a measurement at what is held now
    allocationMeter();
    // the most held above the start since then
    std::size_t peakAbove() const;

private:
    std::size_t m_start;
};

} // namespace metadataTest
