/*
 * Spaces tries out by doubling a wait up to a ceiling once the free tries are used up.
 */
#include "audio/decodethread/failureBackoff.h"

#include <algorithm>

std::chrono::milliseconds failureBackoff::waitAfter(int inRow) const
{
    if (inRow < m_plan.freeTries)
        return std::chrono::milliseconds(0);
    // By default the 10th in a row waits 1 s, the 11th 2 s and the 15th 30 s, cut from 32.
    std::chrono::milliseconds wait = m_plan.first;
    for (int i = m_plan.freeTries; i < inRow && wait < m_plan.longest; ++i)
        wait *= 2;
    return std::min(wait, m_plan.longest);
}

std::chrono::milliseconds failureBackoff::failed()
{
    ++m_failures;
    return waitAfter(++m_inRow);
}

std::chrono::milliseconds failureBackoff::nothingToPlay()
{
    return waitAfter(++m_inRow);
}

void failureBackoff::reset()
{
    m_inRow = 0;
    m_failures = 0;
}
