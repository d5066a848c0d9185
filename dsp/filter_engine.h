// The audio path: a resonant two-integrator state-variable filter per
// channel, its controls ramped across each block, the input guard and, on
// single-precision output, the dither.
//
// All arithmetic is double precision and its order is fixed: the output is
// defined to the bit, so no step may be reassociated or fused.
#pragma once

#include <cstdint>
#include <cstring>

#include "noise.h"

namespace dsp {

// The three parameter values, as the host set them, read once per block.
struct ParameterValues {
    float freq;
    float reso;
    float output;
};

// Derived controls from parameter values and a sample rate.
constexpr double kFreqScale = 1.225;
constexpr double kResoFloor = 0.001;
// Multiplied in, never divided by: rate * k + 1 is exactly 2 at 44100 Hz.
constexpr double kInverseReferenceRate = 1.0 / 44100.0;

// The state of both channels, with the values of a fresh instance but its
// noise states. Tests and tools read it through FilterEngine::state().
struct FilterState {
    double lowL = 0.0;
    double lowR = 0.0;
    double bandL = 0.0;
    double bandR = 0.0;
    double freqPrev = 0.5;
    double freqTarget = 0.5;
    double resoPrev = 0.5;
    double resoTarget = 0.5;
    double gainPrev = 1.0;
    double gainTarget = 1.0;
    std::uint32_t noiseL = 1;
    std::uint32_t noiseR = 1;  // right after noiseL: both are loaded and stored at once
};

// The lanes a block's runs are computed on: the base (SSE2 on x86, NEON on
// AArch64) on every build; on x86-64 (Linux, Windows) also AVX2 and AVX-512, where the
// processor has them. Every path gives the same bits.
enum class VectorPath : std::uint8_t { base, avx2, avx512 };

// Whether this build and this processor can run the path.
bool vectorPathAvailable(VectorPath path) noexcept;
// The widest available path, decided once as the library loads.
VectorPath bestVectorPath() noexcept;
const char* vectorPathName(VectorPath path) noexcept;

// dsp::powers (results[i] = power(bases[i], exponent) bit for bit, for
// 0 <= count <= kPowerBatch) on the path's lanes: the base lanes for
// VectorPath::base and on builds without the wide ones. The path must be
// available.
void powersOn(VectorPath path, const double* bases, double exponent, double* results,
              int count) noexcept;

// One instance's signal path. Its owner keeps it; nothing else writes it.
class FilterEngine {
public:
    // The noise states a new instance starts from (see dsp/noise.h); the
    // path must be available (tests choose one, everything else the best).
    explicit FilterEngine(NoiseSeeds seeds, VectorPath lanes = bestVectorPath()) noexcept
        : path(lanes) {
        channels.noiseL = seeds.left;
        channels.noiseR = seeds.right;
    }

    const FilterState& state() const noexcept { return channels; }

    // [audio thread] at the start of every block, even an empty one: the
    // ramps start where the last block ended and aim at the new targets.
    // By reference: three floats passed by value travel packed in registers
    // and get unpacked through memory, which stalls a one-frame block.
    // A channel whose state is no longer finite restarts from rest, and a
    // ramp whose start is not finite starts at its target, so one bad sample
    // or setting cannot silence the track for good. Finite states are left
    // alone: a session that stays finite keeps its bits.
    // Inline, with the rare work out of line: a one-frame block is little
    // more than this and the frame.
    void prepare(const ParameterValues& values, float sampleRate) noexcept {
        startRamps();
        if (!targetsStand(values, sampleRate)) retarget(values, sampleRate);
        if (!allFinite(channels)) repairNonFinite(channels);
    }

    // [audio thread] prepare() and then process(). A block whose inputs are
    // the last one's (most blocks) goes to its frames with no call on the
    // way, which would make the caller save what it holds.
    template <typename Sample>
    void prepareAndProcess(const ParameterValues& values, float sampleRate, const Sample* inL,
                           const Sample* inR, Sample* outL, Sample* outR,
                           std::int32_t frames) noexcept {
        // With the targets standing each ramp starts at its target, which a
        // repair would put there anyway: only the channels need the test.
        if (targetsStand(values, sampleRate)) {
            startRamps();
            if (channelsFinite(channels)) return process(inL, inR, outL, outR, frames);
        }
        prepareThenProcess(values.freq, values.reso, values.output, sampleRate, inL, inR, outL,
                           outR, frames);
    }

    // [audio thread] the "Freq" values of the next preparations, when they
    // are known before the blocks are (a host's block cut at its value
    // changes): their frequency targets are worked out together, which takes
    // a fraction of the time of one at a time, and prepare() finds them
    // there. Only the latest call's values are kept; the results are the
    // bits prepare() would compute.
    static constexpr int kAnticipated = 8;
    void anticipate(const float* freqs, int count, float sampleRate) noexcept;

    // [audio thread] one block after prepare(). Outputs may be the input
    // buffers themselves, crossed or not (other partial overlaps are not
    // supported). Frames <= 0 touch nothing.
    void process(const float* inL, const float* inR, float* outL, float* outR,
                 std::int32_t frames) noexcept;
    void process(const double* inL, const double* inR, double* outL, double* outR,
                 std::int32_t frames) noexcept;

private:
    // The preparation's pow and sqrt results, kept with the inputs they came
    // from (compared bit for bit): unchanged parameters cost no pow.
    struct PreparedTargets {
        bool valid = false;
        std::uint32_t freqBits = 0;
        std::uint32_t rateBits = 0;
        std::uint32_t resoBits = 0;
        std::uint32_t outputBits = 0;
        double freq = 0.0;
        double reso = 0.0;
        double rootReso = 0.0;
        double gain = 0.0;  // output / rootReso: a division is slow to wait for
    };

    // Frequency targets worked out ahead, with the "Freq" values (bits) they
    // came from, all at the rate rateBits.
    struct AnticipatedTargets {
        int count = 0;
        int next = 0;  // the first entry no preparation has taken yet
        std::uint32_t rateBits = 0;
        std::uint32_t freqBits[kAnticipated] = {};
        double freq[kAnticipated] = {};
    };

    // Each ramp starts where the last block's ended.
    void startRamps() noexcept {
        channels.freqPrev = channels.freqTarget;
        channels.resoPrev = channels.resoTarget;
        channels.gainPrev = channels.gainTarget;
    }
    // Whether the targets the last call set are those of these inputs.
    bool targetsStand(const ParameterValues& values, float sampleRate) const noexcept {
        return prepared.valid && bitsOf(values.freq) == prepared.freqBits &&
               bitsOf(values.reso) == prepared.resoBits &&
               bitsOf(values.output) == prepared.outputBits &&
               bitsOf(sampleRate) == prepared.rateBits;
    }
    // The values one by one, in registers: the caller's fast way then keeps
    // them there, without a copy in memory for this rare call.
    template <typename Sample>
    [[gnu::noinline]] void prepareThenProcess(float freq, float reso, float output,
                                              float sampleRate, const Sample* inL,
                                              const Sample* inR, Sample* outL, Sample* outR,
                                              std::int32_t frames) noexcept {
        prepare({freq, reso, output}, sampleRate);
        process(inL, inR, outL, outR, frames);
    }
    static std::uint32_t bitsOf(float value) noexcept {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    // x - x is +0 for every finite x and NaN for the rest, and a sum of such
    // is NaN where any is: the seven values a block starts from, at once.
    static bool allFinite(const FilterState& e) noexcept {
        const double zeros =
            (((e.lowL - e.lowL) + (e.lowR - e.lowR)) +
             ((e.bandL - e.bandL) + (e.bandR - e.bandR))) +
            (((e.freqPrev - e.freqPrev) + (e.resoPrev - e.resoPrev)) + (e.gainPrev - e.gainPrev));
        return zeros == zeros;
    }
    static bool channelsFinite(const FilterState& e) noexcept {
        const double zeros =
            ((e.lowL - e.lowL) + (e.lowR - e.lowR)) + ((e.bandL - e.bandL) + (e.bandR - e.bandR));
        return zeros == zeros;
    }
    [[gnu::noinline]] static void repairNonFinite(FilterState& e) noexcept;
    // The targets from inputs that differ from the last call's.
    [[gnu::noinline]] void retarget(const ParameterValues& values, float sampleRate) noexcept;
    double freqTargetFor(float freq, float sampleRate, std::uint32_t freqBits,
                         std::uint32_t rateBits) noexcept;

    FilterState channels;
    PreparedTargets prepared;
    AnticipatedTargets ahead;
    VectorPath path;
};

}  // namespace dsp
