#ifndef RANDOM_H
#define RANDOM_H

#include <cstdint>

// Small seeded generator (xorshift64*), so the pictures come out the same
// on every machine and with every standard library.
class Random
{
public:
    explicit Random(std::uint64_t seed);

    std::uint64_t next();
    double uniform();                        // [0, 1)
    double uniform(double low, double high); // [low, high)

private:
    std::uint64_t m_state;
};

#endif // RANDOM_H
