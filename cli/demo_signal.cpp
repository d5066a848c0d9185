#include "demo_signal.h"

#include <cmath>
#include <cstdint>

namespace cli {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeatsPerSecond = 2.0;  // 120 beats per minute
constexpr int kBeatsPerBar = 4;

// Equal-tempered semitone ratios 2^(n/12), n = 0..11.
constexpr double kSemitone[12] = {1.0,
                                  1.0594630943592953,
                                  1.1224620483093730,
                                  1.1892071150027210,
                                  1.2599210498948732,
                                  1.3348398541700344,
                                  1.4142135623730951,
                                  1.4983070768766815,
                                  1.5874010519681994,
                                  1.6817928305074290,
                                  1.7817974362806785,
                                  1.8877486253633868};

// Frequency of a MIDI note, from A4 = 440 Hz, by exact octave scaling.
double noteHz(int note) {
    const int fromA = note - 69;
    int octave = fromA >= 0 ? fromA / 12 : -((-fromA + 11) / 12);
    const int semitone = fromA - 12 * octave;
    double hz = 440.0 * kSemitone[semitone];
    for (; octave > 0; --octave) hz *= 2.0;
    for (; octave < 0; ++octave) hz *= 0.5;
    return hz;
}

// A bright but soft tone: the first harmonics of a saw, each smaller.
double tone(double phaseTurns) {
    return sineOfTurns(phaseTurns) + 0.5 * sineOfTurns(2.0 * phaseTurns) +
           0.25 * sineOfTurns(3.0 * phaseTurns) + 0.125 * sineOfTurns(4.0 * phaseTurns);
}

// Falls from 1 to 0 over `length` seconds, fast at first, like a pluck.
double pluck(double age, double length) {
    if (age < 0.0 || age >= length) return 0.0;
    const double left = 1.0 - age / length;
    const double attack = age < 0.003 ? age / 0.003 : 1.0;
    return attack * left * left * left;
}

std::uint32_t nextNoise(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A minor, F, C, G: root notes of the bass and the chord tones per bar.
constexpr int kBassNotes[4] = {45, 41, 48, 43};
constexpr int kChords[4][3] = {{57, 60, 64}, {57, 60, 65}, {55, 60, 64}, {55, 59, 62}};
constexpr int kArpeggioOrder[8] = {0, 1, 2, 1, 0, 2, 1, 2};

}  // namespace

double sineOfTurns(double turns) {
    double t = turns - std::floor(turns);  // [0, 1)
    // Fold to [-1/4, 1/4] turn, where sin is odd and the series is short.
    if (t > 0.75)
        t -= 1.0;
    else if (t > 0.25)
        t = 0.5 - t;
    const double x = 2.0 * kPi * t;
    const double x2 = x * x;
    // Taylor series to x^15; its error at pi/2 is below 1e-12.
    double sum = 1.0 / 1307674368000.0;
    sum = sum * -x2 + 1.0 / 6227020800.0;
    sum = sum * -x2 + 1.0 / 39916800.0;
    sum = sum * -x2 + 1.0 / 362880.0;
    sum = sum * -x2 + 1.0 / 5040.0;
    sum = sum * -x2 + 1.0 / 120.0;
    sum = sum * -x2 + 1.0 / 6.0;
    sum = sum * -x2 + 1.0;
    return x * sum;
}

std::vector<double> demoSignal() {
    const auto frames = static_cast<std::size_t>(kDemoSeconds * kDemoSampleRate);
    std::vector<double> stereo(frames * 2, 0.0);
    const double rate = kDemoSampleRate;
    const double beat = 1.0 / kBeatsPerSecond;
    const double bar = beat * kBeatsPerBar;
    std::uint32_t noise = 0x9E3779B9u;
    double kickPhase = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double time = static_cast<double>(n) / rate;
        const int barIndex = static_cast<int>(time / bar) % 4;
        const double inBar = time - std::floor(time / bar) * bar;
        const double inBeat = inBar - std::floor(inBar / beat) * beat;
        const double eighth = beat * 0.5;
        const double inEighth = inBar - std::floor(inBar / eighth) * eighth;
        const int eighthIndex = static_cast<int>(inBar / eighth) % 8;
        double left = 0.0, right = 0.0;

        // Bass: root on every beat, an octave up on the off-beats.
        const double bassHz = noteHz(kBassNotes[barIndex]) * (eighthIndex % 2 ? 2.0 : 1.0);
        const double bass = 0.35 * pluck(inEighth, eighth * 0.95) * tone(bassHz * time);
        left += bass;
        right += bass;

        // Chords held through the bar, each voice panned its own way.
        const double swell = inBar < 0.05 ? inBar / 0.05 : 1.0 - 0.4 * (inBar / bar);
        for (int v = 0; v < 3; ++v) {
            const double voice = 0.08 * swell * tone(noteHz(kChords[barIndex][v]) * time * 1.0015);
            const double pan = 0.25 + 0.25 * v;
            left += voice * (1.0 - pan);
            right += voice * pan;
        }

        // Arpeggio an octave up on the eighths, alternating sides.
        const int arpNote = kChords[barIndex][kArpeggioOrder[eighthIndex]] + 12;
        const double arp = 0.16 * pluck(inEighth, 0.22) * sineOfTurns(noteHz(arpNote) * time);
        left += arp * (eighthIndex % 2 ? 0.35 : 0.65);
        right += arp * (eighthIndex % 2 ? 0.65 : 0.35);

        // Kick on beats 1 and 3: a sine falling from 150 to 50 Hz.
        const int beatIndex = static_cast<int>(inBar / beat);
        if (beatIndex % 2 == 0) {
            const double kickHz = 50.0 + 100.0 * pluck(inBeat, 0.12);
            kickPhase += kickHz / rate;
            const double kick = 0.5 * pluck(inBeat, 0.3) * sineOfTurns(kickPhase);
            left += kick;
            right += kick;
        } else {
            kickPhase = 0.0;
        }

        // Hi-hat on the off-beat eighths, snare-like noise on beats 2 and 4.
        const double white = static_cast<double>(nextNoise(noise)) / 4294967296.0 - 0.5;
        const double hat = (eighthIndex % 2 ? 0.10 : 0.0) * pluck(inEighth, 0.04) * white;
        const double snare = (beatIndex % 2 ? 0.30 : 0.0) * pluck(inBeat, 0.15) * white;
        left += hat * 0.7 + snare;
        right += hat * 1.3 + snare;

        stereo[2 * n] = left;
        stereo[2 * n + 1] = right;
    }
    double peak = 0.0;
    for (double sample : stereo) peak = std::fmax(peak, std::fabs(sample));
    const double gain = peak > 0.0 ? 0.5 / peak : 1.0;
    for (double& sample : stereo) sample *= gain;
    return stereo;
}

}  // namespace cli
