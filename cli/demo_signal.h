// The demo's material, generated in code so nothing needs downloading: a
// four-bar phrase of bass, chords, a plucked arpeggio and light drums.
// Built from additions and multiplications only, so every build makes the
// same samples.
#pragma once

#include <vector>

namespace cli {

constexpr int kDemoSampleRate = 44100;
constexpr double kDemoSeconds = 8.0;

// Interleaved stereo at kDemoSampleRate, peaking at half of full scale.
std::vector<double> demoSignal();

// sin(2 pi turns), to about 1e-9, by polynomial: the same bits on every
// build, unlike the C library's.
double sineOfTurns(double turns);

}  // namespace cli
