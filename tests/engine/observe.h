// Small expectations derived by hand from the rules of the signal path, for
// the known-value tests: what one sample from a fresh state gives, what the
// dither adds, and where the noise states stand after a number of samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "../../dsp/sine_and_power.h"
#include "twin.h"
#include "vst2_host.h"

namespace exact {

constexpr double kRateScale = 2.2675736961451248e-05;  // the double nearest 1/44100

// The seeds an instance draws from rand(): 2^32 - r for each draw r (a draw
// of 0 would be drawn again; rand() almost never gives one).
struct NoiseStates {
    std::uint32_t left;
    std::uint32_t right;

    void advance(long samples) {
        for (long i = 0; i < samples; ++i) {
            left = step(left);
            right = step(right);
        }
    }
    static std::uint32_t step(std::uint32_t x) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

inline std::uint32_t seedFromDraw(int r) {
    return 0u - static_cast<std::uint32_t>(r);
}

// An instance created after srand(seed), with the noise states it must hold.
struct SeededInstance {
    NoiseStates noise;
    std::unique_ptr<host::vst2::Instance> instance;

    explicit SeededInstance(unsigned seed) {
        std::srand(seed);
        const int left = std::rand();
        const int right = std::rand();
        noise = {seedFromDraw(left), seedFromDraw(right)};
        std::srand(seed);
        instance = std::make_unique<host::vst2::Instance>(library());
    }
    const host::vst2::Instance& operator*() const { return *instance; }
    const host::vst2::Instance* operator->() const { return instance.get(); }

    // One call on the given inputs; returns the outputs (pre-filled with
    // garbage) and keeps track of the noise states.
    template <typename Sample>
    Stereo<Sample> run(const Stereo<Sample>& input, std::int32_t frames) {
        Stereo<Sample> in = input;
        Stereo<Sample> out(in.left.size(), kGarbage<Sample>);
        processThroughAbi(*instance, in.pointers(), out.pointers(), frames);
        if (frames > 0) noise.advance(frames);
        return out;
    }

    // One call with the same value in every frame of both channels; returns
    // the outputs. Keeps track of the noise states.
    template <typename Sample>
    Stereo<Sample> run(std::int32_t frames, Sample leftValue, Sample rightValue) {
        Stereo<Sample> in(static_cast<std::size_t>(frames > 0 ? frames : 0) + 2);
        for (auto& v : in.left) v = leftValue;
        for (auto& v : in.right) v = rightValue;
        return run(in, frames);
    }
};

// The output of the first sample after construction: both integrators are
// 0, so low stays 0 and band becomes f * (r * x).
inline double firstOutput(double f, double r, double g, double x) {
    const double low = 0.0 + f * 0.0;
    const double band = 0.0 + f * ((r * x - low) - r * 0.0);
    return (low - dsp::sine(band * 0.5)) * g;
}

// What the single-precision path writes for a computed y, with the channel's
// state before this sample's step.
inline float dithered(double y, std::uint32_t stateBefore) {
    int e = 0;
    std::frexp(static_cast<double>(static_cast<float>(y)), &e);
    const std::uint32_t state = NoiseStates::step(stateBefore);
    const double d =
        (static_cast<double>(state) - 2147483647.0) * 5.5e-36 * std::ldexp(1.0, e + 62);
    return static_cast<float>(y + d);
}

}  // namespace exact
