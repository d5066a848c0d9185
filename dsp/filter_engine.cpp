#include "filter_engine.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "noise.h"
#include "sine_and_power.h"

// The recurrence of each channel is a serial chain; everything else in a
// frame (the ramps, the guard, the noise, the sine tap, the dither, the
// stores) depends on it or on the input only. So a block is cut into runs:
// the chain runs over a run and leaves its states in small arrays, then the
// rest is done over the whole run at once. Both channels share one SSE2
// register (lane 0 left, lane 1 right); SSE2 lane arithmetic rounds exactly
// as the scalar operations of the same order do, on both deliverables.

namespace dsp {

namespace {

constexpr std::int32_t kRunFrames = 64;

std::uint32_t bitsOf(float value) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Two fields into one register with one load each: prepare() has just
// stored them one by one, and a single wide load across two such stores
// would wait for both to reach the cache.
__m128d pair(const double& left, const double& right) noexcept {
    return _mm_loadh_pd(_mm_load_sd(&left), &right);
}

__m128d load(const float* left, const float* right) noexcept {
    return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right)));
}

__m128d load(const double* left, const double* right) noexcept {
    return _mm_loadh_pd(_mm_load_sd(left), right);
}

__m128i xorshiftBoth(__m128i x) noexcept {
    x = _mm_xor_si128(x, _mm_slli_epi32(x, 13));
    x = _mm_xor_si128(x, _mm_srli_epi32(x, 17));
    x = _mm_xor_si128(x, _mm_slli_epi32(x, 5));
    return x;
}

// Unsigned 32-bit states to doubles, exactly: the state minus 2^31 fits a
// signed conversion, and adding 2^31 back is exact.
__m128d statesToDouble(__m128i states) noexcept {
    const __m128i offset = _mm_set1_epi32(static_cast<int>(0x80000000u));
    return _mm_add_pd(_mm_cvtepi32_pd(_mm_xor_si128(states, offset)), _mm_set1_pd(2147483648.0));
}

// Below pi/4 the sine's reduction leaves the argument as it is, and
// dsp::sineBelowQuarterPi gives the same bits as dsp::sine for less work.
// Filter taps are almost always this small.
constexpr double kSmallTap = 0.78;

// True where a lane is not below kSmallTap, a NaN included.
__m128d notSmall(__m128d tap) noexcept {
    return _mm_cmpnlt_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), tap), _mm_set1_pd(kSmallTap));
}

[[gnu::always_inline]] inline __m128d sinesOf(__m128d tap) noexcept {
    if (_mm_movemask_pd(notSmall(tap)) == 0) return sineBelowQuarterPi(tap);
    return sinePair(tap);
}

__m128d select(__m128d mask, __m128d ifSet, __m128d ifClear) noexcept {
    return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}

__m128d guardBoth(__m128d x, __m128d states) noexcept {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
    const __m128d tiny = _mm_cmplt_pd(magnitude, _mm_set1_pd(kGuardThreshold));  // false for NaN
    const __m128d noise = _mm_mul_pd(states, _mm_set1_pd(kGuardNoiseScale));
    return select(tiny, noise, x);
}

// 2^(e + kDitherExponentOffset) for the exponent e that frexp gives for each
// lane's value rounded to single precision. That value widened to double is
// normal or zero, so with its mantissa cleared it is 2^(e - 1), and adding
// kDitherExponentOffset + 1 to its exponent field gives the power exactly,
// without a multiplication's latency. Zero has e = 0, like 0.5; an infinity
// or NaN (cleared: the infinity) keeps the e = 0 that frexp leaves untouched.
__m128d ditherPower(__m128d y) noexcept {
    const __m128d widened = _mm_cvtps_pd(_mm_cvtpd_ps(y));
    const __m128d exponentBits = _mm_castsi128_pd(_mm_set_epi32(0x7ff00000, 0, 0x7ff00000, 0));
    const __m128d cleared = _mm_and_pd(widened, exponentBits);
    // Compared in 32-bit halves: the low half of `cleared` is always zero,
    // so only the high halves decide, and both candidates agree below.
    const __m128i bits = _mm_castpd_si128(cleared);
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi32(bits, _mm_setzero_si128()),
                                         _mm_cmpeq_epi32(bits, _mm_castpd_si128(exponentBits)));
    const __m128d scale = select(_mm_castsi128_pd(special), _mm_set1_pd(0.5), cleared);
    const __m128i exponentStep = _mm_set1_epi64x(std::int64_t{kDitherExponentOffset + 1} << 52);
    return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(scale), exponentStep));
}

__m128d ditherBoth(__m128d y, __m128d steppedStates) noexcept {
    const __m128d centred = _mm_sub_pd(steppedStates, _mm_set1_pd(kDitherCentre));
    const __m128d dither =
        _mm_mul_pd(_mm_mul_pd(centred, _mm_set1_pd(kDitherScale)), ditherPower(y));
    return _mm_add_pd(y, dither);
}

// Every NaN leaves as the one positive quiet NaN. Which of two NaNs an
// operation passes on follows the order of its operands in the machine code,
// and the compiler may order commutative operands differently for each
// deliverable; the payload means nothing, and so both builds agree.
// The dither is finite for every y, so y plus its dither is a NaN exactly
// where y is: the mask is taken from y beside the dither's chain, not after.
__m128d nanLanes(__m128d y) noexcept {
    return _mm_cmpunord_pd(y, y);
}

__m128d canonicalNaN(__m128d y, __m128d isNaN) noexcept {
    const __m128d quietNaN = _mm_castsi128_pd(_mm_set_epi32(0x7ff80000, 0, 0x7ff80000, 0));
    return select(isNaN, quietNaN, y);
}

void store(float* left, float* right, __m128d y, __m128d isNaN) noexcept {
    const __m128 rounded = _mm_cvtpd_ps(canonicalNaN(y, isNaN));
    _mm_store_ss(left, rounded);
    _mm_store_ss(right, _mm_shuffle_ps(rounded, rounded, 1));
}

void store(double* left, double* right, __m128d y, __m128d isNaN) noexcept {
    y = canonicalNaN(y, isNaN);
    _mm_storel_pd(left, y);
    _mm_storeh_pd(right, y);
}

// The three controls of one frame.
struct Controls {
    __m128d f;  // in both lanes
    __m128d r;  // in both lanes
    double g;
};

// The ramps of a block, from the previous call's targets to this call's.
struct Ramps {
    __m128d freqResoPrev;
    __m128d freqResoTarget;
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
        const __m128d freqReso = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(w), freqResoPrev),
                                            _mm_mul_pd(_mm_set1_pd(t), freqResoTarget));
        return {_mm_unpacklo_pd(freqReso, freqReso), _mm_unpackhi_pd(freqReso, freqReso),
                w * gainPrev + t * gainTarget};
    }
};

// Both channels' filter and noise states, held in registers through a block.
struct Channels {
    __m128d low;
    __m128d band;
    __m128i noise;

    explicit Channels(const FilterState& e) noexcept
        : low(pair(e.lowL, e.lowR)),
          band(pair(e.bandL, e.bandR)),
          noise(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(e.noiseL)),
                                   _mm_cvtsi32_si128(static_cast<int>(e.noiseR)))) {}

    void save(FilterState& e) const noexcept {
        _mm_storel_pd(&e.lowL, low);
        _mm_storeh_pd(&e.lowR, low);
        _mm_storel_pd(&e.bandL, band);
        _mm_storeh_pd(&e.bandR, band);
        e.noiseL = static_cast<std::uint32_t>(_mm_cvtsi128_si32(noise));
        e.noiseR = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(noise, 4)));
    }

    // The noise states as doubles: before a frame's step the guard's, after
    // it the dither's.
    __m128d noiseValues() const noexcept { return statesToDouble(noise); }

    // One frame of both channels: the guard (with the noise in force at the
    // start of the frame), the noise step and the two integrators, the band
    // state fed back unshaped. Returns the output tap's sine argument.
    template <typename Sample>
    [[gnu::always_inline]] __m128d step(const Controls& c, const Sample* inL, const Sample* inR,
                                        __m128d noiseBefore) noexcept {
        const __m128d x = guardBoth(load(inL, inR), noiseBefore);
        noise = xorshiftBoth(noise);
        low = _mm_add_pd(low, _mm_mul_pd(c.f, band));
        band = _mm_add_pd(band, _mm_mul_pd(c.f, _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(c.r, x), low),
                                                           _mm_mul_pd(c.r, band))));
        return _mm_mul_pd(band, _mm_set1_pd(0.5));
    }
};

// The output tap, the dither and the store of one frame.
template <bool kDither, typename Sample>
[[gnu::always_inline]] inline void output(Sample* outL, Sample* outR, __m128d low, __m128d sines,
                                          __m128d g, __m128d noiseAfter) noexcept {
    __m128d y = _mm_mul_pd(_mm_sub_pd(low, sines), g);
    const __m128d isNaN = nanLanes(y);
    if constexpr (kDither) y = ditherBoth(y, noiseAfter);
    store(outL, outR, y, isNaN);
}

// What the chain leaves for the rest of a run, both channels interleaved.
struct Run {
    alignas(16) double low[2 * kRunFrames];
    alignas(16) double tap[2 * kRunFrames];  // band * 0.5, then its sine
    alignas(16) double gain[kRunFrames];
    // The noise states as doubles: entry i is in force at the start of frame
    // i (the guard's), entry i + 1 after its step (the dither's).
    alignas(16) double noise[2 * (kRunFrames + 1)];
    bool tapsSmall;  // every tap below kSmallTap in magnitude
};

// The chain over frames [first, first + count) of a block of `frames`.
template <typename Sample>
void integrate(Channels& channels, const Ramps& ramps, const Sample* inL, const Sample* inR,
               std::int32_t first, std::int32_t count, std::int32_t frames, Run& run) noexcept {
    const double length = static_cast<double>(frames);
    __m128d large = _mm_setzero_pd();
    __m128d noiseBefore = channels.noiseValues();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t k = first + i;
        const Controls c = ramps.at(static_cast<double>(frames - 1 - k) / length);
        run.gain[i] = c.g;
        _mm_store_pd(&run.noise[2 * i], noiseBefore);
        const __m128d tap = channels.step(c, inL + k, inR + k, noiseBefore);
        noiseBefore = channels.noiseValues();
        _mm_store_pd(&run.low[2 * i], channels.low);
        _mm_store_pd(&run.tap[2 * i], tap);
        large = _mm_or_pd(large, notSmall(tap));
    }
    _mm_store_pd(&run.noise[2 * count], noiseBefore);
    run.tapsSmall = _mm_movemask_pd(large) == 0;
}

// The outputs of a run: the sines first, over the whole run, then the rest.
template <bool kDither, bool kSmallTaps, typename Sample>
void emitWith(Run& run, Sample* outL, Sample* outR, std::int32_t first,
              std::int32_t count) noexcept {
#pragma GCC unroll 4
    for (std::int32_t i = 0; i < count; ++i) {
        const __m128d tap = _mm_load_pd(&run.tap[2 * i]);
        _mm_store_pd(&run.tap[2 * i], kSmallTaps ? sineBelowQuarterPi(tap) : sinesOf(tap));
    }
    for (std::int32_t i = 0; i < count; ++i)
        output<kDither>(outL + first + i, outR + first + i, _mm_load_pd(&run.low[2 * i]),
                        _mm_load_pd(&run.tap[2 * i]), _mm_load1_pd(&run.gain[i]),
                        _mm_load_pd(&run.noise[2 * (i + 1)]));
}

template <bool kDither, typename Sample>
void emit(Run& run, Sample* outL, Sample* outR, std::int32_t first, std::int32_t count) noexcept {
    if (run.tapsSmall)
        emitWith<kDither, true>(run, outL, outR, first, count);
    else
        emitWith<kDither, false>(run, outL, outR, first, count);
}

// A one-frame block: everything in registers, and no division for the
// ramps, whose weight (N - 1 - k) / N is exactly +0 on the only frame. Here
// the latency of the frame is the whole cost, and the run arrays would add
// to it; from two frames on the runs are as fast or faster.
template <bool kDither, typename Sample>
__attribute__((noinline)) void processOne(FilterState& e, const Sample* inL, const Sample* inR,
                                          Sample* outL, Sample* outR) noexcept {
    Channels channels(e);
    const Controls c = Ramps(e).at(0.0);
    const __m128d sines = sinesOf(channels.step(c, inL, inR, channels.noiseValues()));
    output<kDither>(outL, outR, channels.low, sines, _mm_set1_pd(c.g), channels.noiseValues());
    channels.save(e);
}

template <bool kDither, typename Sample>
void processBlock(FilterState& e, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                  std::int32_t frames) noexcept {
    if (frames == 1) return processOne<kDither>(e, inL, inR, outL, outR);
    Channels channels(e);
    const Ramps ramps(e);
    Run run;
    for (std::int32_t first = 0; first < frames; first += kRunFrames) {
        const std::int32_t count = frames - first < kRunFrames ? frames - first : kRunFrames;
        // Every input of the run is read before any of its outputs is
        // written, so in-place buffers stay correct.
        integrate(channels, ramps, inL, inR, first, count, frames, run);
        emit<kDither>(run, outL, outR, first, count);
    }
    channels.save(e);
}

// Once a state is infinite or NaN the recurrence keeps it so: a NaN input or
// a runaway setting would silence the channel for the life of the instance.
void recoverNonFinite(FilterState& e) noexcept {
    if (!std::isfinite(e.lowL) || !std::isfinite(e.bandL)) e.lowL = e.bandL = 0.0;
    if (!std::isfinite(e.lowR) || !std::isfinite(e.bandR)) e.lowR = e.bandR = 0.0;
    if (!std::isfinite(e.freqPrev)) e.freqPrev = e.freqTarget;
    if (!std::isfinite(e.resoPrev)) e.resoPrev = e.resoTarget;
    if (!std::isfinite(e.gainPrev)) e.gainPrev = e.gainTarget;
}

}  // namespace

void FilterEngine::prepare(const ParameterValues& values, float sampleRate) noexcept {
    FilterState& e = channels;
    e.freqPrev = e.freqTarget;
    e.resoPrev = e.resoTarget;
    e.gainPrev = e.gainTarget;
    const std::uint32_t freqBits = bitsOf(values.freq);
    const std::uint32_t rateBits = bitsOf(sampleRate);
    const std::uint32_t resoBits = bitsOf(values.reso);
    if (!prepared.valid || freqBits != prepared.freqBits || rateBits != prepared.rateBits) {
        const double rate = sampleRate;
        prepared.freq =
            power(static_cast<double>(values.freq), rate * kInverseReferenceRate + 1.0) *
            kFreqScale;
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
    recoverNonFinite(e);
}

void FilterEngine::process(const float* inL, const float* inR, float* outL, float* outR,
                           std::int32_t frames) noexcept {
    processBlock<true>(channels, inL, inR, outL, outR, frames);
}

void FilterEngine::process(const double* inL, const double* inR, double* outL, double* outR,
                           std::int32_t frames) noexcept {
    processBlock<false>(channels, inL, inR, outL, outR, frames);
}

}  // namespace dsp
