/*
 * Steps a 64-bit state by shifts and derives integers and doubles from it, so each draw changes
 * all later ones.
 */
#include "random.h"

// A zero state would stay zero under the shifts.
Random::Random(std::uint64_t seed) : m_state(seed ? seed : 0x9e3779b97f4a7c15ull) {}

std::uint64_t Random::next()
{
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return m_state * 0x2545f4914f6cdd1dull;
}

double Random::uniform()
{
    // Keeps the top 53 bits, which a double holds exactly, so the result stays below 1.
    return double(next() >> 11) * (1.0 / 9007199254740992.0);
}

double Random::uniform(double low, double high)
{
    return low + (high - low) * uniform();
}
