#pragma once
// An exact fraction of two 64-bit integers, kept unreduced. The resampler's time line adds a step
// whose denominator is the output rate, so the position keeps that denominator and never drifts.

#include <cstdint>

class rational {
public:
    rational() = default;
    rational(int64_t numerator, int64_t denominator = 1) : m_numerator(numerator), m_denominator(denominator) {}

    int64_t numerator() const { return m_numerator; }
    int64_t denominator() const { return m_denominator; }

    int64_t wholePart() const { return m_numerator / m_denominator; }
    float toFloat() const { return static_cast<float>(m_numerator) / static_cast<float>(m_denominator); }

    rational operator/(int64_t n) const { return rational(m_numerator, m_denominator * n); }
    rational operator-(int64_t n) const { return rational(m_numerator - n * m_denominator, m_denominator); }
    rational operator+(const rational& other) const
    {
        if (m_denominator == other.m_denominator) return rational(m_numerator + other.m_numerator, m_denominator);
        return rational(m_numerator * other.m_denominator + other.m_numerator * m_denominator,
                        m_denominator * other.m_denominator);
    }
    rational& operator+=(const rational& other) { return *this = *this + other; }

private:
    int64_t m_numerator = 0;
    int64_t m_denominator = 1;
};
