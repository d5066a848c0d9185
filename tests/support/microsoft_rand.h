// Microsoft's C runtime generator, as msvcrt.dll's rand() and srand() work:
// a linear congruential generator whose state each thread keeps for itself,
// starting at 1, giving the bits 16 to 30 of the state (RAND_MAX 32767). On
// Windows the plug-in's noise seeds come from it.
#pragma once

#include <cstdint>

namespace support {

class MicrosoftRand {
public:
    static constexpr int kRandMax = 32767;

    explicit constexpr MicrosoftRand(unsigned seed = 1) : state(seed) {}
    constexpr int next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }

private:
    std::uint32_t state;
};

}  // namespace support
