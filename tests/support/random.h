// Seeded generators that give the same numbers on both builds, unlike the
// standard library's distributions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace support {

class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double signedUnit() { return unit() * 2.0 - 1.0; }                       // [-1, 1)
    float floatBits() {
        const auto bits = static_cast<std::uint32_t>(next());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    std::uint64_t state;
};

// The generator the exactness scripts are drawn from.
struct Dice {
    std::uint64_t state;
    explicit Dice(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Uniform in [-1, 1) with 24 bits, so exactly representable in float.
    double unit() {
        return static_cast<double>(static_cast<std::int64_t>(next() >> 40) - (1 << 23)) * 0x1p-23;
    }
    // Uniform in [0, 1) with 24 bits: a control value.
    float fraction() { return static_cast<float>(next() >> 40) * 0x1p-24f; }
    template <typename T, std::size_t N>
    const T& pick(const T (&table)[N]) {
        return table[below(N)];
    }
};

}  // namespace support
