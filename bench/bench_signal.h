// What every benchmark plays, so that their figures compare: two partials
// with a silent stretch, so the guard and both signs occur, at a mid-range
// cutoff with some resonance. Without Google Benchmark: the Windows tree's
// benchmark plays it too.
#pragma once

#include <cmath>
#include <vector>

namespace bench {

constexpr int kMaxFrames = 4096;
constexpr float kSampleRate = 44100.0f;
constexpr float kFreq = 0.5f;
constexpr float kReso = 0.5f;
constexpr float kOutput = 1.0f;

template <typename Sample>
std::vector<Sample> testSignal(double phase, double level) {
    constexpr double kPi = 3.14159265358979323846;
    std::vector<Sample> x(kMaxFrames);
    for (int k = 0; k < kMaxFrames; ++k) {
        const double t = static_cast<double>(k) / kSampleRate;
        const bool silent = (k % 1024) >= 960;
        x[k] = silent ? Sample(0)
                      : static_cast<Sample>(level * (0.4 * std::sin(2 * kPi * 220.0 * t + phase) +
                                                     0.2 * std::sin(2 * kPi * 3100.0 * t)));
    }
    return x;
}

template <typename Sample>
struct StereoBuffers {
    explicit StereoBuffers(double level = 1.0)
        : inL(testSignal<Sample>(0.0, level)), inR(testSignal<Sample>(1.0, level)) {}
    std::vector<Sample> inL, inR;
    std::vector<Sample> outL = std::vector<Sample>(kMaxFrames),
                        outR = std::vector<Sample>(kMaxFrames);
    Sample* in[2] = {inL.data(), inR.data()};
    Sample* out[2] = {outL.data(), outR.data()};
};

}  // namespace bench
