// Prints the bits of dsp::sine, dsp::sineBlock and dsp::power over a fixed
// set of arguments, one "argument(s) result" line each in hexadecimal, so
// that the outputs of the two builds can be compared byte for byte.
// With --one-nan every NaN result prints as the one quiet NaN: which NaN an
// operation makes differs between x86 and AArch64 (the signal path makes
// every NaN it outputs the one), and only the x86 builds agree on it.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "sine_and_power.h"

namespace {

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

bool oneNaN = false;

std::uint64_t resultBits(double v) {
    return oneNaN && v != v ? 0x7ff8000000000000u : bitsOf(v);
}

double fromBits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The random arguments come from one generator with a fixed seed, so adding or removing a draw
// changes the random arguments after it.
std::vector<double> sineArguments() {
    std::mt19937_64 rng(20261222);
    std::vector<double> args;
    for (int i = 0; i < 40000; ++i) args.push_back(fromBits(rng()));  // every pattern
    std::uniform_real_distribution<double> audio(-64.0, 64.0);
    for (int i = 0; i < 40000; ++i) args.push_back(audio(rng));
    std::uniform_real_distribution<double> moderate(-0x1p21, 0x1p21);
    for (int i = 0; i < 20000; ++i) args.push_back(moderate(rng));
    constexpr double kHalfPi = 1.5707963267948966;
    // Sine crosses zero or peaks at the multiples of pi/2, so each product is tried together with
    // the doubles just below and just above it.
    for (int k = 1; k < 5000; ++k) {
        const double near = k * kHalfPi;
        args.push_back(near);
        args.push_back(std::nextafter(near, 0.0));
        args.push_back(std::nextafter(near, 1e9));
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                     0x1p20, -0x1p20, 6381956970095103.0 * 0x1p797})
        args.push_back(v);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    oneNaN = argc > 1 && std::strcmp(argv[1], "--one-nan") == 0;
    const std::vector<double> args = sineArguments();
    for (double x : args)
        std::printf("sine %016" PRIx64 " %016" PRIx64 "\n", bitsOf(x), resultBits(dsp::sine(x)));
    std::vector<double> block(args.size());
    dsp::sineBlock(args.data(), block.data(), static_cast<int>(args.size()));
    for (std::size_t i = 0; i < args.size(); ++i)
        std::printf("block %016" PRIx64 " %016" PRIx64 "\n", bitsOf(args[i]), resultBits(block[i]));

    std::mt19937_64 rng(44100);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<double> rate(1000.0, 800000.0);
    for (int i = 0; i < 20000; ++i) {
        const double base = unit(rng);
        const double exponent =
            static_cast<double>(static_cast<float>(rate(rng))) * (1.0 / 44100.0) + 1.0;
        std::printf("power %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", bitsOf(base),
                    bitsOf(exponent), resultBits(dsp::power(base, exponent)));
    }
    for (int i = 0; i < 20000; ++i) {
        const double base = fromBits(rng());
        const double exponent = fromBits(rng() >> 2);  // |exponent| below 2^-0.5 .. tiny
        std::printf("power %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", bitsOf(base),
                    bitsOf(exponent), resultBits(dsp::power(base, exponent)));
    }
    return 0;
}
