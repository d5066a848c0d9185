#include "filter_engine.h"

#include <cmath>
#include <cstring>

#include "engine_parts.h"
#include "noise.h"
#include "pair.h"
#include "sine_and_power.h"

#ifdef VELMARIS_WIDE_LANES
#include <immintrin.h>
#endif

// The recurrence of each channel is a serial chain; everything else in a
// frame (the ramps, the guard, the noise, the sine tap, the dither, the
// stores) depends on it or on the input only. So a block is cut into runs:
// the chain runs over a run and leaves its states in small arrays, then the
// rest is done over the whole run at once. Both channels share one Pair
// (dsp/pair.h: lane 0 left, lane 1 right), whose lane arithmetic rounds
// exactly as the scalar operations of the same order do, on every build.

namespace dsp {

using namespace engine_parts;

namespace {

constexpr std::int32_t kBaseRunFrames = 64;

// The exponent of the frequency target's power at a sample rate.
double freqExponent(float sampleRate) noexcept {
    const double rate = sampleRate;
    return rate * kInverseReferenceRate + 1.0;
}

// True where a lane is not below kSmallTap, a NaN included.
Pair notSmall(Pair tap) noexcept {
    return notLessThan(bitAndNot(broadcast(-0.0), tap), broadcast(kSmallTap));
}

[[gnu::always_inline]] inline Pair sinesOf(Pair tap) noexcept {
    if (!anyLane(notSmall(tap))) return sineBelowQuarterPi(tap);
    return sinePair(tap);
}

// 2^(e + kDitherExponentOffset) for the exponent e that frexp gives for each
// lane's value rounded to single precision. That value widened to double is
// normal or zero, so with its mantissa cleared it is 2^(e - 1), and adding
// kDitherExponentOffset + 1 to its exponent field gives the power exactly,
// without a multiplication's latency. Zero has e = 0, like 0.5; an infinity
// or NaN (cleared: the infinity) keeps the e = 0 that frexp leaves untouched.
Pair ditherPower(Pair y) noexcept {
    const Pair widened = roundedToSingle(y);
    const Pair exponentBits = fromHighHalves(0x7ff00000u);
    const Pair cleared = bitAnd(widened, exponentBits);
    // The low half of `cleared` is always zero, so only the high halves
    // decide, and both candidates agree below.
    const Pair special =
        toPair(bitOr(highHalvesEqual(cleared, zeroPair()), highHalvesEqual(cleared, exponentBits)));
    const Pair scale = select(special, broadcast(0.5), cleared);
    return addToBits(scale, std::int64_t{kDitherExponentOffset + 1} << 52);
}

Pair ditherBoth(Pair y, Pair steppedStates) noexcept {
    const Pair centred = steppedStates - kDitherCentre;
    const Pair dither = (centred * kDitherScale) * ditherPower(y);
    return y + dither;
}

// Every NaN leaves as the one positive quiet NaN. Which of two NaNs an
// operation passes on follows the order of its operands in the machine code,
// and the compiler may order commutative operands differently for each
// deliverable; the payload means nothing, and so both builds agree.
// The dither is finite for every y, so y plus its dither is a NaN exactly
// where y is: the mask is taken from y beside the dither's chain, not after.
// On AArch64 the NaN an operation returns may be the default NaN (and is,
// with the host's default-NaN mode on); the one quiet NaN hides that too.
Pair nanLanes(Pair y) noexcept {
    return isNaN(y);
}

Pair canonicalNaN(Pair y, Pair nanMask) noexcept {
    return select(nanMask, fromHighHalves(0x7ff80000u), y);
}

template <typename Sample>
void store(Sample* left, Sample* right, Pair y, Pair nanMask) noexcept {
    storeLanes(left, right, canonicalNaN(y, nanMask));
}

// The three controls of one frame.
struct Controls {
    Pair f;  // in both lanes
    Pair r;  // in both lanes
    double g;
};

// The ramps of a block, from the previous call's targets to this call's.
struct Ramps {
    Pair freqResoPrev;
    Pair freqResoTarget;
    double gainPrev;
    double gainTarget;

    explicit Ramps(const FilterState& e) noexcept
        : freqResoPrev(pair(e.freqPrev, e.resoPrev)),
          freqResoTarget(pair(e.freqTarget, e.resoTarget)),
          gainPrev(e.gainPrev),
          gainTarget(e.gainTarget) {}

    // w is the weight of the previous value: (N - 1 - k) / N for frame k of
    // N, exactly 0 on the last frame, so every block ends on its targets.
    [[gnu::always_inline]] Controls at(double w) const noexcept {
        const double t = 1.0 - w;
        const Pair freqReso = broadcast(w) * freqResoPrev + broadcast(t) * freqResoTarget;
        return {lane0InBoth(freqReso), lane1InBoth(freqReso), w * gainPrev + t * gainTarget};
    }
};

// Both channels' filter and noise states, held in registers through a block.
struct Channels {
    Pair low;
    Pair band;
    NoisePair noise;

    explicit Channels(const FilterState& e) noexcept
        : low(pair(e.lowL, e.lowR)),
          band(pair(e.bandL, e.bandR)),
          noise(loadNoisePair(&e.noiseL)) {}

    void save(FilterState& e) const noexcept {
        storeLanes(&e.lowL, &e.lowR, low);
        storeLanes(&e.bandL, &e.bandR, band);
        storeNoisePair(&e.noiseL, noise);
    }

    // The noise states as doubles: before a frame's step the guard's, after
    // it the dither's.
    Pair noiseValues() const noexcept { return dsp::noiseValues(noise); }

    // One frame of both channels: the guard (with the noise in force at the
    // start of the frame), the noise step and the two integrators, the band
    // state fed back unshaped. Returns the output tap's sine argument.
    template <typename Sample>
    [[gnu::always_inline]] Pair step(const Controls& c, const Sample* inL, const Sample* inR,
                                     Pair noiseBefore) noexcept {
        const Pair x = guardBoth(loadPair(inL, inR), noiseBefore);
        noise = xorshift(noise);
        low = low + c.f * band;
        band = band + c.f * ((c.r * x - low) - c.r * band);
        return band * 0.5;
    }
};

// The output tap, the dither and the store of one frame.
template <bool kDither, typename Sample>
[[gnu::always_inline]] inline void output(Sample* outL, Sample* outR, Pair low, Pair sines, Pair g,
                                          Pair noiseAfter) noexcept {
    Pair y = (low - sines) * g;
    const Pair nanMask = nanLanes(y);
    if constexpr (kDither) y = ditherBoth(y, noiseAfter);
    store(outL, outR, y, nanMask);
}

// What the chain leaves for the rest of a run, both channels interleaved.
struct Run {
    alignas(16) double low[2 * kBaseRunFrames];
    alignas(16) double tap[2 * kBaseRunFrames];  // band * 0.5, then its sine
    alignas(16) double gain[kBaseRunFrames];
    // The noise states as doubles: entry i is in force at the start of frame
    // i (the guard's), entry i + 1 after its step (the dither's).
    alignas(16) double noise[2 * (kBaseRunFrames + 1)];
    bool tapsSmall;  // every tap below kSmallTap in magnitude
};

// The chain over frames [first, first + count) of a block of `frames`.
template <typename Sample>
void integrate(Channels& channels, const Ramps& ramps, const Sample* inL, const Sample* inR,
               std::int32_t first, std::int32_t count, std::int32_t frames, Run& run) noexcept {
    const double length = static_cast<double>(frames);
    Pair large = zeroPair();
    Pair noiseBefore = channels.noiseValues();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t k = first + i;
        const Controls c = ramps.at(static_cast<double>(frames - 1 - k) / length);
        run.gain[i] = c.g;
        storeAligned(&run.noise[2 * i], noiseBefore);
        const Pair tap = channels.step(c, inL + k, inR + k, noiseBefore);
        noiseBefore = channels.noiseValues();
        storeAligned(&run.low[2 * i], channels.low);
        storeAligned(&run.tap[2 * i], tap);
        large = bitOr(large, notSmall(tap));
    }
    storeAligned(&run.noise[2 * count], noiseBefore);
    run.tapsSmall = !anyLane(large);
}

// The outputs of a run: the sines first, over the whole run, then the rest.
template <bool kDither, bool kSmallTaps, typename Sample>
void emitWith(Run& run, Sample* outL, Sample* outR, std::int32_t first,
              std::int32_t count) noexcept {
#pragma GCC unroll 4
    for (std::int32_t i = 0; i < count; ++i) {
        const Pair tap = loadAligned(&run.tap[2 * i]);
        storeAligned(&run.tap[2 * i], kSmallTaps ? sineBelowQuarterPi(tap) : sinesOf(tap));
    }
    for (std::int32_t i = 0; i < count; ++i)
        output<kDither>(outL + first + i, outR + first + i, loadAligned(&run.low[2 * i]),
                        loadAligned(&run.tap[2 * i]), loadBoth(&run.gain[i]),
                        loadAligned(&run.noise[2 * (i + 1)]));
}

template <bool kDither, typename Sample>
void emit(Run& run, Sample* outL, Sample* outR, std::int32_t first, std::int32_t count) noexcept {
    if (run.tapsSmall)
        emitWith<kDither, true>(run, outL, outR, first, count);
    else
        emitWith<kDither, false>(run, outL, outR, first, count);
}

// The base path's block: each run's chain with the ramps, the guard and the
// noise beside it, then the run's outputs. (Pipelining the outputs into the
// next run's chain made it slower on two-lane vectors.)
template <bool kDither, typename Sample>
void baseRuns(FilterState& e, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
              std::int32_t frames) noexcept {
    Channels channels(e);
    const Ramps ramps(e);
    Run run;
    for (std::int32_t first = 0; first < frames; first += kBaseRunFrames) {
        const std::int32_t count =
            frames - first < kBaseRunFrames ? frames - first : kBaseRunFrames;
        // Every input of the run is read before any of its outputs is
        // written, so in-place buffers stay correct.
        integrate(channels, ramps, inL, inR, first, count, frames, run);
        emit<kDither>(run, outL, outR, first, count);
    }
    channels.save(e);
}

template <typename Sample>
using RunsEntry = void (*)(FilterState&, const Sample*, const Sample*, Sample*, Sample*,
                           std::int32_t) noexcept;

struct RunsPath {
    RunsEntry<float> single;
    RunsEntry<double> twice;
    // Shorter blocks take the base path: below this, a path's partial
    // vectors and set-up cost more than its lanes save.
    std::int32_t fromFrames;
};

// Indexed by VectorPath. A build without the wide lanes runs the base for
// every path (and reports only the base as available).
constexpr RunsPath kRunsPaths[] = {
    {baseRuns<true, float>, baseRuns<false, double>, 2},
#ifdef VELMARIS_WIDE_LANES
    {avx2Runs, avx2Runs, 32},
    {avx512Runs, avx512Runs, 8},
#else
    {baseRuns<true, float>, baseRuns<false, double>, 2},
    {baseRuns<true, float>, baseRuns<false, double>, 2},
#endif
};

const RunsPath& runsFor(VectorPath path, std::int32_t frames) noexcept {
    const RunsPath& wide = kRunsPaths[static_cast<int>(path)];
    return frames < wide.fromFrames ? kRunsPaths[0] : wide;
}

// A one-frame block's controls (the ramps at weight +0: the previous values
// times 0 plus the targets, which keeps a non-finite previous value's NaN),
// and what it does to y after the gain: the dither (single precision only)
// and the one NaN, as output() does.
struct OneFrameParts {
    struct FrameControls {
        Controls c;
        Pair gain;  // in both lanes
    };
    [[gnu::always_inline]] static FrameControls controls(const FilterState& e) noexcept {
        const Controls c = Ramps(e).at(0.0);
        return {c, broadcast(c.g)};
    }
    template <bool kDither>
    [[gnu::always_inline]] static Pair finished(Pair y, NoisePair steppedNoise) noexcept {
        const Pair nanMask = nanLanes(y);
        if constexpr (kDither) y = ditherBoth(y, noiseValues(steppedNoise));
        return canonicalNaN(y, nanMask);
    }
};

// A one-frame block: everything in registers, and no division for the
// ramps, whose weight (N - 1 - k) / N is exactly +0 on the only frame. Here
// the latency of the frame is the whole cost, and the run arrays would add
// to it; from two frames on the runs are as fast or faster. False, with
// nothing written, for a tap the small taps' sine cannot take.
template <bool kDither, bool kSmallTap, class Parts, typename Sample>
[[gnu::always_inline]] inline bool oneFrame(FilterState& e, const Sample* inL, const Sample* inR,
                                            Sample* outL, Sample* outR) noexcept {
    Channels channels(e);
    const typename Parts::FrameControls controls = Parts::controls(e);
    const Pair tap = channels.step(controls.c, inL, inR, channels.noiseValues());
    Pair sines;
    if constexpr (kSmallTap) {
        if (anyLane(notSmall(tap))) return false;
        sines = sineBelowQuarterPi(tap);
    } else {
        sines = sinePair(tap);
    }
    const Pair y = (channels.low - sines) * controls.gain;
    storeLanes(outL, outR, Parts::template finished<kDither>(y, channels.noise));
    channels.save(e);
    return true;
}

// The frame again from its start with the full sine, for a tap at pi/4 or
// more (or not finite): rare, and out of line, so that the usual frame keeps
// no value across a call and needs no stack frame. Every path's one-frame
// block ends here then.
template <bool kDither, typename Sample>
__attribute__((noinline)) void processOneLargeTap(FilterState& e, const Sample* inL,
                                                  const Sample* inR, Sample* outL,
                                                  Sample* outR) noexcept {
    oneFrame<kDither, false, OneFrameParts>(e, inL, inR, outL, outR);
}

template <bool kDither, typename Sample>
__attribute__((noinline)) void processOne(FilterState& e, const Sample* inL, const Sample* inR,
                                          Sample* outL, Sample* outR) noexcept {
    if (!oneFrame<kDither, true, OneFrameParts>(e, inL, inR, outL, outR))
        processOneLargeTap<kDither>(e, inL, inR, outL, outR);
}

#ifdef VELMARIS_WIDE_LANES
// The same frame built for AVX2 and for AVX-512: the same operations on the
// same two lanes, in three-operand forms with constants broadcast from
// memory, a third fewer instructions on AVX-512. The processor holds less
// than two calls at a time, so a one-frame block's time follows both its
// chain's latency and its count of instructions.
#define VELMARIS_AVX512 "avx512f,avx512dq,avx512vl,avx512bw"

// With AVX each control is a broadcast load, its lanes computed as the base
// path's lane of it: no loads into halves, no shuffles, a step less before
// the chain can start.
struct WideOneFrameParts : OneFrameParts {
    [[gnu::always_inline]] static FrameControls controls(const FilterState& e) noexcept {
        const double w = 0.0, t = 1.0 - w;
        const auto at = [&](const double& prev, const double& target) {
            return broadcast(w) * loadBoth(&prev) + broadcast(t) * loadBoth(&target);
        };
        return {{at(e.freqPrev, e.freqTarget), at(e.resoPrev, e.resoTarget), 0.0},
                at(e.gainPrev, e.gainTarget)};
    }
};

// On AVX2 the base path's dither with its choices as blends (the masks are
// whole lanes of ones or zeros where the sign bit decides, so a blend takes
// what the masked bit operations take) and the centred noise in one
// addition.
struct Avx2OneFrameParts : WideOneFrameParts {
    template <bool kDither>
    __attribute__((target("avx2"))) static Pair finished(Pair y, NoisePair steppedNoise) noexcept {
        const Pair nanMask = isNaN(y);
        if constexpr (kDither) {
            // The state minus 2^31 as a signed word, plus 1: the state minus
            // kDitherCentre, exactly.
            static_assert(kDitherCentre == 2147483647.0);
            const __m128i signedStates =
                _mm_xor_si128(steppedNoise, _mm_set1_epi32(static_cast<int>(0x80000000u)));
            const Pair centred = _mm_add_pd(_mm_cvtepi32_pd(signedStates), _mm_set1_pd(1.0));
            // As ditherPower(): the high halves' test sets the sign bit of a
            // lane exactly where the exponent is special.
            const Pair widened = roundedToSingle(y);
            const Pair exponentBits = fromHighHalves(0x7ff00000u);
            const Pair cleared = bitAnd(widened, exponentBits);
            const Pair special = toPair(bitOr(highHalvesEqual(cleared, zeroPair()),
                                              highHalvesEqual(cleared, exponentBits)));
            const Pair scale = _mm_blendv_pd(cleared, broadcast(0.5), special);
            const Pair power = addToBits(scale, std::int64_t{kDitherExponentOffset + 1} << 52);
            y = y + (centred * kDitherScale) * power;
        }
        return _mm_blendv_pd(y, fromHighHalves(0x7ff80000u), nanMask);
    }
};

// On AVX-512 the dither's power from getexp and its product as a scaling,
// as the AVX-512 runs have them (wide_lanes.cpp: the same bits), the
// centred noise in one addition, and both choices by masks. The 2^63 of
// the power is in the noise's scale instead (exact: every product here is
// normal), so that the value's exponent goes to the scaling as getexp
// gives it, one addition sooner.
struct Avx512OneFrameParts : WideOneFrameParts {
    template <bool kDither>
    __attribute__((target(VELMARIS_AVX512))) static Pair finished(Pair y,
                                                                  NoisePair steppedNoise) noexcept {
        const __mmask8 nan = _mm_cmp_pd_mask(y, y, _CMP_UNORD_Q);
        if constexpr (kDither) {
            // The state minus 2^31 as a signed word, plus 1: the state minus
            // kDitherCentre, exactly.
            static_assert(kDitherCentre == 2147483647.0);
            const __m128i signedStates =
                _mm_xor_si128(steppedNoise, _mm_set1_epi32(static_cast<int>(0x80000000u)));
            const Pair centred = _mm_add_pd(_mm_cvtepi32_pd(signedStates), _mm_set1_pd(1.0));
            const Pair scaledNoise = _mm_mul_pd(centred, _mm_set1_pd(kDitherScale * 0x1p63));
            const Pair widened = roundedToSingle(y);
            const __mmask8 special = _mm_fpclass_pd_mask(widened, 0x9f);  // NaN, 0, infinities
            // frexp's e - 1, or the e = 0 it leaves for the special values.
            const Pair exponent = _mm_mask_mov_pd(_mm_mask_getexp_pd(widened, 0x3, widened),
                                                  special, _mm_set1_pd(kDitherExponentOffset - 63));
            y = _mm_add_pd(y, _mm_mask_scalef_pd(scaledNoise, 0x3, scaledNoise, exponent));
        }
        return _mm_mask_mov_pd(y, nan,
                               _mm_castsi128_pd(_mm_set1_epi64x(std::int64_t{0x7ff8} << 48)));
    }
};

template <bool kDither, typename Sample>
__attribute__((target("avx2"), noinline)) void processOneAvx2(FilterState& e, const Sample* inL,
                                                              const Sample* inR, Sample* outL,
                                                              Sample* outR) noexcept {
    if (!oneFrame<kDither, true, Avx2OneFrameParts>(e, inL, inR, outL, outR))
        processOneLargeTap<kDither>(e, inL, inR, outL, outR);
}

template <bool kDither, typename Sample>
__attribute__((target(VELMARIS_AVX512), noinline)) void processOneAvx512(
    FilterState& e, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR) noexcept {
    if (!oneFrame<kDither, true, Avx512OneFrameParts>(e, inL, inR, outL, outR))
        processOneLargeTap<kDither>(e, inL, inR, outL, outR);
}
#endif

template <typename Sample>
using OneEntry = void (*)(FilterState&, const Sample*, const Sample*, Sample*, Sample*) noexcept;

struct OnePath {
    OneEntry<float> single;
    OneEntry<double> twice;
};

// Indexed by VectorPath, as kRunsPaths.
constexpr OnePath kOnePaths[] = {
    {processOne<true, float>, processOne<false, double>},
#ifdef VELMARIS_WIDE_LANES
    {processOneAvx2<true, float>, processOneAvx2<false, double>},
    {processOneAvx512<true, float>, processOneAvx512<false, double>},
#else
    {processOne<true, float>, processOne<false, double>},
    {processOne<true, float>, processOne<false, double>},
#endif
};

}  // namespace

double FilterEngine::freqTargetFor(float freq, float sampleRate, std::uint32_t freqBits,
                                   std::uint32_t rateBits) noexcept {
    // The preparations come in the order anticipated, so the next entry is
    // almost always the one.
    if (rateBits == ahead.rateBits)
        for (int i = ahead.next; i < ahead.count; ++i)
            if (ahead.freqBits[i] == freqBits) {
                ahead.next = i + 1;
                return ahead.freq[i];
            }
    return power(static_cast<double>(freq), freqExponent(sampleRate)) * kFreqScale;
}

static_assert(FilterEngine::kAnticipated <= kPowerBatch, "one batch of powers for them all");

void FilterEngine::anticipate(const float* freqs, int count, float sampleRate) noexcept {
    // Only values prepare() will ask for: each that differs from the one
    // before it (the first from the one prepared last).
    double bases[kAnticipated];
    std::uint32_t last = prepared.valid && prepared.rateBits == bitsOf(sampleRate)
                             ? prepared.freqBits
                             : ~bitsOf(freqs[0]);
    int unique = 0;
    for (int i = 0; i < count && i < kAnticipated; ++i) {
        const std::uint32_t bits = bitsOf(freqs[i]);
        if (bits == last) continue;
        last = bits;
        ahead.freqBits[unique] = bits;
        bases[unique++] = freqs[i];
    }
    ahead.count = unique;
    ahead.next = 0;
    ahead.rateBits = bitsOf(sampleRate);
    if (unique == 0) return;
    double results[kAnticipated];
    powersOn(path, bases, freqExponent(sampleRate), results, unique);
    for (int i = 0; i < unique; ++i) ahead.freq[i] = results[i] * kFreqScale;
}

// Once a state is infinite or NaN the recurrence keeps it so: a NaN input or
// a runaway setting would silence the channel for the life of the instance.
void FilterEngine::repairNonFinite(FilterState& e) noexcept {
    if (!std::isfinite(e.lowL) || !std::isfinite(e.bandL)) e.lowL = e.bandL = 0.0;
    if (!std::isfinite(e.lowR) || !std::isfinite(e.bandR)) e.lowR = e.bandR = 0.0;
    if (!std::isfinite(e.freqPrev)) e.freqPrev = e.freqTarget;
    if (!std::isfinite(e.resoPrev)) e.resoPrev = e.resoTarget;
    if (!std::isfinite(e.gainPrev)) e.gainPrev = e.gainTarget;
}

void FilterEngine::retarget(const ParameterValues& values, float sampleRate) noexcept {
    FilterState& e = channels;
    const std::uint32_t freqBits = bitsOf(values.freq);
    const std::uint32_t rateBits = bitsOf(sampleRate);
    const std::uint32_t resoBits = bitsOf(values.reso);
    if (!prepared.valid || freqBits != prepared.freqBits || rateBits != prepared.rateBits) {
        prepared.freq = freqTargetFor(values.freq, sampleRate, freqBits, rateBits);
        prepared.freqBits = freqBits;
        prepared.rateBits = rateBits;
    }
    const std::uint32_t outputBits = bitsOf(values.output);
    const bool resoChanged = !prepared.valid || resoBits != prepared.resoBits;
    if (resoChanged) {
        double reso = power(1.0 - static_cast<double>(values.reso), 2.0);
        if (reso < kResoFloor) reso = kResoFloor;  // a NaN stays
        prepared.reso = reso;
        prepared.rootReso = std::sqrt(reso);
        prepared.resoBits = resoBits;
    }
    if (resoChanged || outputBits != prepared.outputBits) {
        prepared.gain = static_cast<double>(values.output) / prepared.rootReso;
        prepared.outputBits = outputBits;
    }
    prepared.valid = true;
    e.freqTarget = prepared.freq;
    e.resoTarget = prepared.reso;
    e.gainTarget = prepared.gain;
}

void FilterEngine::process(const float* inL, const float* inR, float* outL, float* outR,
                           std::int32_t frames) noexcept {
    if (frames == 1)
        return kOnePaths[static_cast<int>(path)].single(channels, inL, inR, outL, outR);
    if (frames > 1) runsFor(path, frames).single(channels, inL, inR, outL, outR, frames);
}

void FilterEngine::process(const double* inL, const double* inR, double* outL, double* outR,
                           std::int32_t frames) noexcept {
    if (frames == 1) return kOnePaths[static_cast<int>(path)].twice(channels, inL, inR, outL, outR);
    if (frames > 1) runsFor(path, frames).twice(channels, inL, inR, outL, outR, frames);
}

bool vectorPathAvailable(VectorPath path) noexcept {
    switch (path) {
        case VectorPath::base: return true;
#ifdef VELMARIS_WIDE_LANES
        case VectorPath::avx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
        case VectorPath::avx512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
#endif
        default: return false;
    }
}

#ifdef VELMARIS_WIDE_LANES
namespace {
// Decided once, as the library loads (an instance made by another static
// initializer before that would see zero, the base path).
const VectorPath kBestPath = vectorPathAvailable(VectorPath::avx512) ? VectorPath::avx512
                             : vectorPathAvailable(VectorPath::avx2) ? VectorPath::avx2
                                                                     : VectorPath::base;
}  // namespace
#endif

VectorPath bestVectorPath() noexcept {
#ifdef VELMARIS_WIDE_LANES
    return kBestPath;
#else
    return VectorPath::base;
#endif
}

void powersOn(VectorPath path, const double* bases, double exponent, double* results,
              int count) noexcept {
#ifdef VELMARIS_WIDE_LANES
    if (path == VectorPath::avx512) return avx512Powers(bases, exponent, results, count);
    if (path == VectorPath::avx2) return avx2Powers(bases, exponent, results, count);
#else
    (void)path;
#endif
    powers(bases, exponent, results, count);
}

const char* vectorPathName(VectorPath path) noexcept {
    switch (path) {
        case VectorPath::avx2: return "AVX2";
        case VectorPath::avx512: return "AVX-512";
        default:
#if defined(__SSE2__)
            return "SSE2";
#else
            return "NEON";
#endif
    }
}

}  // namespace dsp
