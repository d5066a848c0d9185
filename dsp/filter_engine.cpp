#include "filter_engine.h"

#include <cmath>
#include <cstring>

#include "noise.h"
#include "pair.h"
#include "sine_and_power.h"

// The recurrence of each channel is a serial chain; everything else in a
// frame (the ramps, the guard, the noise, the sine tap, the dither, the
// stores) depends on it or on the input only. So a block is cut into runs:
// the chain runs over a run and leaves its states in small arrays, then the
// rest is done over the whole run at once. Both channels share one Pair
// (dsp/pair.h: lane 0 left, lane 1 right), whose lane arithmetic rounds
// exactly as the scalar operations of the same order do, on every build.

namespace dsp {

namespace {

constexpr std::int32_t kBaseRunFrames = 64;

std::uint32_t bitsOf(float value) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Two fields into one register with one load each: prepare() has just
// stored them one by one, and a single wide load across two such stores
// would wait for both to reach the cache.
Pair pair(const double& left, const double& right) noexcept {
    return loadPair(&left, &right);
}

// Below pi/4 the sine's reduction leaves the argument as it is, and
// dsp::sineBelowQuarterPi gives the same bits as dsp::sine for less work.
// Filter taps are almost always this small.
constexpr double kSmallTap = 0.78;

// True where a lane is not below kSmallTap, a NaN included.
Pair notSmall(Pair tap) noexcept {
    return notLessThan(bitAndNot(broadcast(-0.0), tap), broadcast(kSmallTap));
}

[[gnu::always_inline]] inline Pair sinesOf(Pair tap) noexcept {
    if (!anyLane(notSmall(tap))) return sineBelowQuarterPi(tap);
    return sinePair(tap);
}

Pair guardBoth(Pair x, Pair states) noexcept {
    const Pair magnitude = bitAndNot(broadcast(-0.0), x);
    const Pair tiny = lessThan(magnitude, broadcast(kGuardThreshold));  // false for NaN
    const Pair noise = states * kGuardNoiseScale;
    return select(tiny, noise, x);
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
          noise(noisePair(e.noiseL, e.noiseR)) {}

    void save(FilterState& e) const noexcept {
        storeLanes(&e.lowL, &e.lowR, low);
        storeLanes(&e.bandL, &e.bandR, band);
        e.noiseL = noiseLane0(noise);
        e.noiseR = noiseLane1(noise);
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

// The wide paths (x86-64 Linux, where the processor has AVX2 or AVX-512): a
// run's controls, inputs and outputs are passes over vectors of both
// channels' frames interleaved (left in even lanes, as the chain's Pair
// holds them), kWidth / 2 frames per vector, and the outputs of one run are
// computed between the chain frames of the next. On two-lane vectors that
// was slower than the base path; four and eight lanes leave the outputs
// few enough operations to hide in the chain's latency.
#if defined(__x86_64__) && defined(__linux__)
#define VELMARIS_WIDE_LANES 1
#include <immintrin.h>
// These are only ever inlined into functions built for AVX2 or AVX-512, so
// the calling convention of wide vectors never applies. (GCC reports it at
// the end of the file, so the warning stays off to there.)
#pragma GCC diagnostic ignored "-Wpsabi"

// GCC's generic vectors: each operation is one IEEE operation per lane, as
// with Pair (never fused: -ffp-contract=off).
template <int kLanes>
struct WideTypes;
// Each with its own interleaving (left, right, left, ...) and separation of
// the channels' frames, shuffles whose lanes must be spelled out.
template <>
struct WideTypes<4> {
    typedef double V __attribute__((vector_size(32)));
    typedef std::int64_t Bits __attribute__((vector_size(32)));
    typedef std::int32_t Words __attribute__((vector_size(16)));
    typedef double Half __attribute__((vector_size(16)));
    typedef float Singles __attribute__((vector_size(16)));
    typedef float HalfSingles __attribute__((vector_size(8)));

    template <typename H>
    [[gnu::always_inline]] static auto interleave(H left, H right) noexcept {
        return __builtin_shufflevector(left, right, 0, 2, 1, 3);
    }
    template <typename W>
    [[gnu::always_inline]] static auto left(W v) noexcept {
        return __builtin_shufflevector(v, v, 0, 2);
    }
    template <typename W>
    [[gnu::always_inline]] static auto right(W v) noexcept {
        return __builtin_shufflevector(v, v, 1, 3);
    }
};
template <>
struct WideTypes<8> {
    typedef double V __attribute__((vector_size(64)));
    typedef std::int64_t Bits __attribute__((vector_size(64)));
    typedef std::int32_t Words __attribute__((vector_size(32)));
    typedef double Half __attribute__((vector_size(32)));
    typedef float Singles __attribute__((vector_size(32)));
    typedef float HalfSingles __attribute__((vector_size(16)));

    template <typename H>
    [[gnu::always_inline]] static auto interleave(H left, H right) noexcept {
        return __builtin_shufflevector(left, right, 0, 4, 1, 5, 2, 6, 3, 7);
    }
    template <typename W>
    [[gnu::always_inline]] static auto left(W v) noexcept {
        return __builtin_shufflevector(v, v, 0, 2, 4, 6);
    }
    template <typename W>
    [[gnu::always_inline]] static auto right(W v) noexcept {
        return __builtin_shufflevector(v, v, 1, 3, 5, 7);
    }
};

// y + scaledNoise * ditherPower(y) on AVX-512, in fewer operations: the
// exponent of the value rounded to single from getexp (frexp's e - 1; that
// value is never subnormal as a double), zero, infinities and NaN (where
// frexp leaves e = 0) found by their class, and the product by 2^(e + 62)
// as a scaling, which gives the product's bits: |scaledNoise| is +0 or in
// [2^-118, 2^-86] and e in [-148, 128], so the result is normal, exact both
// ways. (The masked forms, with every lane set, name their pass-through.)
// Not always_inline: GCC refuses that through the templates between it and
// the AVX-512 entry, which are not built for AVX-512; it inlines it there.
[[maybe_unused]] __attribute__((target("avx512f,avx512dq"))) inline __m512d dithered512(
    __m512d y, __m512d widened, __m512d scaledNoise) noexcept {
    const __mmask8 all = 0xff;
    const __mmask8 special = _mm512_fpclass_pd_mask(widened, 0x9f);  // NaN, 0, infinities
    const __m512d e = _mm512_mask_getexp_pd(widened, all, widened) + 63.0;
    const __m512d exponent = _mm512_mask_mov_pd(e, special, _mm512_set1_pd(kDitherExponentOffset));
    return y + _mm512_mask_scalef_pd(scaledNoise, all, scaledNoise, exponent);
}

// GCC 12 widens 8 floats or 8 words to doubles in two halves and three
// more operations, and reduces a comparison through vectors, not its mask.
[[maybe_unused]] __attribute__((target("avx512f"))) inline __m512d widened512(__m256 v) noexcept {
    return _mm512_maskz_cvtps_pd(0xff, v);  // the unmasked forms leave a value undefined
}
[[maybe_unused]] __attribute__((target("avx512f"))) inline __m512d fromWords512(
    __m256i v) noexcept {
    return _mm512_maskz_cvtepi32_pd(0xff, v);
}
// Some bit set, from the flags of one test rather than through shuffles.
[[maybe_unused]] __attribute__((target("avx512f"))) inline bool anyBits512(__m512i v) noexcept {
    return _mm512_test_epi64_mask(v, v) != 0;
}
[[maybe_unused]] __attribute__((target("avx2"))) inline bool anyBits256(__m256i v) noexcept {
    return !_mm256_testz_si256(v, v);
}
// Some lane not below `bound` in magnitude, a NaN included.
[[maybe_unused]] __attribute__((target("avx512f"))) inline bool anyNotBelow512(
    __m512d magnitude, double bound) noexcept {
    return _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(bound), _CMP_NLT_UQ) != 0;
}

// clang refuses the wide arguments of these in WideLanes, which is not
// built for AVX2 or AVX-512 (only the function it is inlined into is); clang
// builds only the tool trees, which take the generic forms: they give the
// same bits.
#if defined(__clang__)
constexpr bool kLaneHelpers = false;
#else
constexpr bool kLaneHelpers = true;
#endif

template <int kLanes>
struct WideLanes {
    using Types = WideTypes<kLanes>;
    using V = typename Types::V;
    using Bits = typename Types::Bits;
    using Singles = typename Types::Singles;
    using Words = typename Types::Words;
    static constexpr int kWidth = kLanes;

    // Broadcasts as integer zeros plus the scalar's bits, one instruction:
    // GCC makes a loop over the lanes (or an initialiser list) a chain of
    // masked broadcasts, each waiting for the one before. Adding to zeros
    // changes no bit.
    [[gnu::always_inline]] static V fromBits(std::int64_t bits) noexcept {
        return reinterpret_cast<V>(Bits{} + bits);
    }
    [[gnu::always_inline]] static V splat(double v) noexcept {
        std::int64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return fromBits(bits);
    }
    [[gnu::always_inline]] static V frameOffsets() noexcept {
        V r;
        for (int i = 0; i < kLanes; ++i) r[i] = i / 2;
        return r;
    }
    [[gnu::always_inline]] static V load(const double* p) noexcept {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void put(double* p, V v) noexcept {
        std::memcpy(p, &v, sizeof v);
    }
    // Whole half vectors in and out: a vector assembled in memory from
    // smaller stores would wait for them to reach the cache.
    template <typename T, typename Sample>
    [[gnu::always_inline]] static T loadAs(const Sample* p) noexcept {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <typename T, typename Sample>
    [[gnu::always_inline]] static void putAs(Sample* p, T v) noexcept {
        std::memcpy(p, &v, sizeof v);
    }
    [[gnu::always_inline]] static V loadFrames(const double* left, const double* right) noexcept {
        using Half = typename Types::Half;
        return Types::interleave(loadAs<Half>(left), loadAs<Half>(right));
    }
    [[gnu::always_inline]] static V loadFrames(const float* left, const float* right) noexcept {
        using HalfSingles = typename Types::HalfSingles;
        return __builtin_convertvector(
            Types::interleave(loadAs<HalfSingles>(left), loadAs<HalfSingles>(right)), V);
    }
    [[gnu::always_inline]] static void putFrames(double* left, double* right, V v) noexcept {
        putAs(left, Types::left(v));
        putAs(right, Types::right(v));
    }
    [[gnu::always_inline]] static void putFrames(float* left, float* right, V v) noexcept {
        const Singles singles = __builtin_convertvector(v, Singles);
        putAs(left, Types::left(singles));
        putAs(right, Types::right(singles));
    }
    // The noise states minus kDitherCentre, as Pair's noiseValues() minus it
    // gives them: the state minus 2^31 converts exactly as a signed word,
    // and kDitherCentre is 2^31 - 1, so the difference is that word plus 1,
    // exactly, in one addition instead of two.
    [[gnu::always_inline]] static V centredNoise(const std::uint32_t* p) noexcept {
        static_assert(kDitherCentre == 2147483647.0);
        Words w;
        std::memcpy(&w, p, sizeof w);
        w = w ^ static_cast<std::int32_t>(0x80000000u);
        if constexpr (kLanes == 8 && kLaneHelpers)
            return reinterpret_cast<V>(fromWords512(reinterpret_cast<__m256i>(w))) + 1.0;
        else
            return __builtin_convertvector(w, V) + 1.0;
    }
    [[gnu::always_inline]] static V below(V a, double b) noexcept {
        return reinterpret_cast<V>(a < b);
    }
    [[gnu::always_inline]] static V magnitude(V v) noexcept {
        return reinterpret_cast<V>(reinterpret_cast<Bits>(v) & INT64_MAX);
    }
    [[gnu::always_inline]] static V either(V a, V b) noexcept {
        return reinterpret_cast<V>(reinterpret_cast<Bits>(a) | reinterpret_cast<Bits>(b));
    }
    // Otherwise halves folded onto each other (GCC would take the lanes out
    // one by one), in the shuffle both GCC and clang know.
    [[gnu::always_inline]] static bool any(V mask) noexcept {
        static_assert(kLanes == 4 || kLanes == 8);
        Bits b = reinterpret_cast<Bits>(mask);
        if constexpr (kLaneHelpers && kLanes == 8) {
            return anyBits512(reinterpret_cast<__m512i>(b));
        } else if constexpr (kLaneHelpers) {
            return anyBits256(reinterpret_cast<__m256i>(b));
        } else if constexpr (kLanes == 8) {
            b |= __builtin_shufflevector(b, b, 4, 5, 6, 7, 0, 1, 2, 3);
            b |= __builtin_shufflevector(b, b, 2, 3, 0, 1, 6, 7, 4, 5);
            b |= __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6);
        } else {
            b |= __builtin_shufflevector(b, b, 2, 3, 0, 1);
            b |= __builtin_shufflevector(b, b, 1, 0, 3, 2);
        }
        return b[0] != 0;
    }
    [[gnu::always_inline]] static V notSmall(V tap) noexcept {
        return reinterpret_cast<V>(~(magnitude(tap) < kSmallTap));
    }
    [[gnu::always_inline]] static V unordered(V a) noexcept { return reinterpret_cast<V>(a != a); }
    [[gnu::always_inline]] static V quietNaN(V mask, V y) noexcept {
        const Bits m = reinterpret_cast<Bits>(mask);
        return reinterpret_cast<V>((m & (std::int64_t{0x7ff8} << 48)) |
                                   (~m & reinterpret_cast<Bits>(y)));
    }
    // y plus its dither, as ditherBoth() on Pair, from the centred noise
    // times the dither's scale.
    [[gnu::always_inline]] static V dithered(V y, V scaledNoise) noexcept {
        if constexpr (kLanes == 8 && kLaneHelpers)
            return reinterpret_cast<V>(dithered512(reinterpret_cast<__m512d>(y),
                                                   reinterpret_cast<__m512d>(widenedSingle(y)),
                                                   reinterpret_cast<__m512d>(scaledNoise)));
        else
            return y + scaledNoise * power(y);
    }
    // Each lane rounded to single and widened back.
    [[gnu::always_inline]] static V widenedSingle(V y) noexcept {
        const Singles singles = __builtin_convertvector(y, Singles);
        if constexpr (kLanes == 8 && kLaneHelpers)
            return reinterpret_cast<V>(widened512(reinterpret_cast<__m256>(singles)));
        else
            return __builtin_convertvector(singles, V);
    }
    // Some tap not below kSmallTap in magnitude, a NaN included.
    [[gnu::always_inline]] static bool anyNotSmall(V tap) noexcept {
        if constexpr (kLanes == 8 && kLaneHelpers)
            return anyNotBelow512(reinterpret_cast<__m512d>(magnitude(tap)), kSmallTap);
        else
            return any(notSmall(tap));
    }
    // As ditherPower() on Pair. The exponent field e is special (0 or 2047)
    // exactly where (e + 1) mod 2048 is below 2, which the sign of that
    // minus 2 tells without a comparison: GCC splits 512-bit comparisons
    // here into scalars.
    [[gnu::always_inline]] static V power(V y) noexcept {
        const V widened = widenedSingle(y);
        const Bits bits = reinterpret_cast<Bits>(widened);
        const Bits cleared = bits & (std::int64_t{0x7ff} << 52);
        const Bits special = ((((bits >> 52) + 1) & 0x7ff) - 2) >> 63;
        const Bits half = reinterpret_cast<Bits>(splat(0.5));
        const Bits scale = (special & half) | (~special & cleared);
        return reinterpret_cast<V>(scale + (std::int64_t{kDitherExponentOffset + 1} << 52));
    }
    // The sines: dsp::sineBelowQuarterPiLanes and dsp::sineLanes on these
    // lanes, operation for operation those of the base path.
    [[gnu::always_inline]] static V smallSines(V tap) noexcept {
        return sineBelowQuarterPiLanes<WideLanes>(tap);
    }
    [[gnu::always_inline]] static V anySines(V tap) noexcept { return sineLanes<WideLanes>(tap); }

    // What the sine takes of a lane type (math_detail::PairLanes).
    [[gnu::always_inline]] static Bits splatBits(std::int64_t v) noexcept {
        return reinterpret_cast<Bits>(fromBits(v));
    }
    [[gnu::always_inline]] static Bits toBits(V v) noexcept { return reinterpret_cast<Bits>(v); }
    [[gnu::always_inline]] static V toVector(Bits b) noexcept { return reinterpret_cast<V>(b); }
    [[gnu::always_inline]] static V bitAnd(V a, V b) noexcept {
        return toVector(toBits(a) & toBits(b));
    }
    [[gnu::always_inline]] static V bitAndNot(V a, V b) noexcept {
        return toVector(~toBits(a) & toBits(b));
    }
    [[gnu::always_inline]] static V bitXor(V a, V b) noexcept {
        return toVector(toBits(a) ^ toBits(b));
    }
    [[gnu::always_inline]] static Bits bitAnd(Bits a, Bits b) noexcept { return a & b; }
    [[gnu::always_inline]] static Bits bitAndNot(Bits a, Bits b) noexcept { return ~a & b; }
    [[gnu::always_inline]] static Bits bitOr(Bits a, Bits b) noexcept { return a | b; }
    [[gnu::always_inline]] static Bits bitXor(Bits a, Bits b) noexcept { return a ^ b; }
    [[gnu::always_inline]] static Bits subtract(Bits a, Bits b) noexcept { return a - b; }
    template <int kBits>
    [[gnu::always_inline]] static Bits shiftLeft(Bits a) noexcept {
        return a << kBits;
    }
    [[gnu::always_inline]] static V equal(V a, V b) noexcept { return reinterpret_cast<V>(a == b); }
    [[gnu::always_inline]] static V notLessThan(V a, V b) noexcept {
        return reinterpret_cast<V>(~(a < b));
    }
    [[gnu::always_inline]] static V select(V mask, V ifSet, V ifClear) noexcept {
        const Bits m = toBits(mask);
        return toVector((m & toBits(ifSet)) | (~m & toBits(ifClear)));
    }
};
// Both channels' noise states in one 64-bit integer (left in the low half),
// stepped with masked shifts beside the vector pipes the chain waits on.
struct NoiseRegister {
    std::uint64_t states;

    NoiseRegister(std::uint32_t left, std::uint32_t right) noexcept
        : states(left | std::uint64_t{right} << 32) {}
    [[gnu::always_inline]] void step() noexcept {
        // The masks drop the bits a shift carries across the halves.
        states ^= (states << 13) & 0xffffe000ffffffffu;
        states ^= (states >> 17) & 0xffffffff00007fffu;
        states ^= (states << 5) & 0xffffffe0ffffffffu;
    }
    [[gnu::always_inline]] void put(std::uint32_t* p) const noexcept {
        std::memcpy(p, &states, sizeof states);
    }
    std::uint32_t left() const noexcept { return static_cast<std::uint32_t>(states); }
    std::uint32_t right() const noexcept { return static_cast<std::uint32_t>(states >> 32); }
};
constexpr std::size_t kRunAlignment = 64;  // whole cache lines for the widest lanes
// Short, so that a block's first run leaves the chain soon, each run's
// outputs follow its chain closely and few wait after a block's last chain
// frame: on AVX-512, runs of 8 took 1.25 times the floor at 32 frames and
// 1.08 at 512 (single) where runs of 32 took 1.36 and 1.17; runs of 4
// were slower again.
constexpr std::int32_t kRunFrames = 8;

// What the chain and the passes around it share for one run, both channels
// interleaved (entry 2i left, 2i + 1 right).
struct alignas(kRunAlignment) RunArrays {
    double f[2 * kRunFrames];     // in both entries of a frame
    double r[2 * kRunFrames];     // in both entries of a frame
    double gain[2 * kRunFrames];  // in both entries of a frame
    double rx[2 * kRunFrames];    // r times the input
    double low[2 * kRunFrames];
    double band[2 * kRunFrames];
    alignas(kRunAlignment) std::uint32_t noise[2 * kRunFrames];  // after each frame's step
    std::int32_t first;
    std::int32_t count;
    bool tiny;  // some input below the guard's threshold
};

template <class L>
constexpr std::int32_t framesPerVector() noexcept {
    return L::kWidth / 2;
}

// Frames [first, first + count) of a block of `frames`: the ramps (with the
// division) and r times the input, whole vectors at once. The last vector
// of a short run reads its missing frames as 1.0 from a copy, never past
// the buffer.
template <class L, typename Sample>
[[gnu::always_inline]] inline void prepareRun(RunArrays& run, const FilterState& e,
                                              const Sample* inL, const Sample* inR,
                                              std::int32_t first, std::int32_t count,
                                              std::int32_t frames) noexcept {
    using V = typename L::V;
    constexpr int kF = framesPerVector<L>();
    run.first = first;
    run.count = count;
    const double length = static_cast<double>(frames);
    const V freqPrev = L::splat(e.freqPrev), freqTarget = L::splat(e.freqTarget);
    const V resoPrev = L::splat(e.resoPrev), resoTarget = L::splat(e.resoTarget);
    const V gainPrev = L::splat(e.gainPrev), gainTarget = L::splat(e.gainTarget);
    V tiny = L::splat(0.0);
    for (std::int32_t i = 0; i < count; i += kF) {
        // The weight (N - 1 - k) / N of frame k; these integers are exact.
        const V w =
            (L::splat(static_cast<double>(frames - 1 - first - i)) - L::frameOffsets()) / length;
        const V t = 1.0 - w;
        const V r = w * resoPrev + t * resoTarget;
        L::put(run.f + 2 * i, w * freqPrev + t * freqTarget);
        L::put(run.r + 2 * i, r);
        L::put(run.gain + 2 * i, w * gainPrev + t * gainTarget);
        V x;
        if (count - i >= kF) {
            x = L::loadFrames(inL + first + i, inR + first + i);
        } else {
            Sample part[2][kF];
            for (int j = 0; j < kF; ++j) {
                part[0][j] = j < count - i ? inL[first + i + j] : Sample(1);
                part[1][j] = j < count - i ? inR[first + i + j] : Sample(1);
            }
            x = L::loadFrames(part[0], part[1]);
        }
        tiny = L::either(tiny, L::below(L::magnitude(x), kGuardThreshold));
        L::put(run.rx + 2 * i, r * x);
    }
    run.tiny = L::any(tiny);
}

// The outputs of frames [i, i + framesPerVector) of a run.
template <class L, bool kDither, typename Sample>
[[gnu::always_inline]] inline void emitVector(const RunArrays& run, std::int32_t i, Sample* outL,
                                              Sample* outR) noexcept {
    using V = typename L::V;
    constexpr int kF = framesPerVector<L>();
    const V tap = L::load(run.band + 2 * i) * 0.5;
    // Chosen for each vector: in the overloaded scene 8 % faster than one
    // choice for the whole run, elsewhere no slower.
    const V sines = L::anyNotSmall(tap) ? L::anySines(tap) : L::smallSines(tap);
    V y = (L::load(run.low + 2 * i) - sines) * L::load(run.gain + 2 * i);
    const V nanMask = L::unordered(y);
    if constexpr (kDither) {
        const V centred = L::centredNoise(run.noise + 2 * i);
        y = L::dithered(y, centred * kDitherScale);
    }
    y = L::quietNaN(nanMask, y);
    const std::int32_t k = run.first + i;
    if (run.count - i >= kF) {
        L::putFrames(outL + k, outR + k, y);
    } else {
        Sample part[2][kF];
        L::putFrames(part[0], part[1], y);
        for (std::int32_t j = 0; j < run.count - i; ++j) {
            outL[k + j] = part[0][j];
            outR[k + j] = part[1][j];
        }
    }
}

template <class L, bool kDither, typename Sample>
[[gnu::always_inline]] inline void emitFrom(const RunArrays& run, std::int32_t i, Sample* outL,
                                            Sample* outR) noexcept {
    for (; i < run.count; i += framesPerVector<L>()) emitVector<L, kDither>(run, i, outL, outR);
}

// Both channels' states through a block.
struct ChainState {
    Pair low;
    Pair band;
    NoiseRegister noise;

    explicit ChainState(const FilterState& e) noexcept
        : low(pair(e.lowL, e.lowR)), band(pair(e.bandL, e.bandR)), noise(e.noiseL, e.noiseR) {}

    void save(FilterState& e) const noexcept {
        storeLanes(&e.lowL, &e.lowR, low);
        storeLanes(&e.bandL, &e.bandR, band);
        e.noiseL = noise.left();
        e.noiseR = noise.right();
    }
};

// The chain of one run, and between its frames the outputs of the run
// before: they depend on that run only, so they fill the
// issue slots the chain's latency leaves. With a tiny input in the run the
// guard runs here, with the noise in force at each frame's start.
template <class L, bool kDither, bool kGuard, typename Sample>
[[gnu::always_inline]] inline void chainRun(ChainState& s, RunArrays& run, const Sample* inL,
                                            const Sample* inR, const RunArrays* previous,
                                            Sample* outL, Sample* outR) noexcept {
    constexpr int kF = framesPerVector<L>();
    const std::int32_t outputs = previous ? previous->count : 0;
    std::int32_t emitted = 0;
    Pair low = s.low, band = s.band;
    NoiseRegister noise = s.noise;
    const std::int32_t count = run.count;
    const auto frame = [&](std::int32_t m) {
        const Pair f = loadAligned(run.f + 2 * m);
        const Pair r = loadAligned(run.r + 2 * m);
        Pair rx;
        if constexpr (kGuard) {
            const std::int32_t k = run.first + m;
            rx = r * guardBoth(loadPair(inL + k, inR + k),
                               noiseValues(dsp::noisePair(noise.left(), noise.right())));
        } else {
            rx = loadAligned(run.rx + 2 * m);
        }
        noise.step();
        if constexpr (kDither) noise.put(run.noise + 2 * m);
        low = low + f * band;
        band = band + f * ((rx - low) - r * band);
        storeAligned(run.low + 2 * m, low);
        storeAligned(run.band + 2 * m, band);
    };
    // A vector's frames, then one vector of the previous run's outputs: the
    // loop unrolled by a vector (a test on every frame cost 3 to 4 %).
    std::int32_t i = 0;
    for (; i + kF <= count; i += kF) {
#pragma GCC unroll 8
        for (int j = 0; j < kF; ++j) frame(i + j);
        if (emitted < outputs) {
            emitVector<L, kDither>(*previous, emitted, outL, outR);
            emitted += kF;
        }
    }
    for (; i < count; ++i) frame(i);
    if (previous) emitFrom<L, kDither>(*previous, emitted, outL, outR);
    // The entries past the run's end in its last vector: defined values.
    for (std::int32_t entry = 2 * count; entry % L::kWidth != 0; ++entry) {
        run.low[entry] = run.band[entry] = 0.0;
        run.noise[entry] = 0;
    }
    s.low = low;
    s.band = band;
    s.noise = noise;
}

// A block in runs: run j's controls and inputs, then its chain with run
// j - 1's outputs between the frames; the last run's outputs at the end.
// Every input of a run is read before any output of it is written, so
// in-place buffers stay correct.
template <class L, bool kDither, typename Sample>
[[gnu::always_inline]] inline void processRuns(FilterState& e, const Sample* inL, const Sample* inR,
                                               Sample* outL, Sample* outR,
                                               std::int32_t frames) noexcept {
    ChainState s(e);
    RunArrays runs[2];
    const RunArrays* previous = nullptr;
    for (std::int32_t first = 0, j = 0; first < frames; first += kRunFrames, j ^= 1) {
        RunArrays& run = runs[j];
        const std::int32_t count = frames - first < kRunFrames ? frames - first : kRunFrames;
        prepareRun<L>(run, e, inL, inR, first, count, frames);
        if (run.tiny)
            chainRun<L, kDither, true>(s, run, inL, inR, previous, outL, outR);
        else
            chainRun<L, kDither, false>(s, run, inL, inR, previous, outL, outR);
        previous = &run;
    }
    emitFrom<L, kDither>(*previous, 0, outL, outR);
    s.save(e);
}

template <bool kDither, typename Sample>
__attribute__((target("avx2"))) void avx2Runs(FilterState& e, const Sample* inL, const Sample* inR,
                                              Sample* outL, Sample* outR,
                                              std::int32_t frames) noexcept {
    processRuns<WideLanes<4>, kDither>(e, inL, inR, outL, outR, frames);
}

template <bool kDither, typename Sample>
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) void avx512Runs(
    FilterState& e, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
    std::int32_t frames) noexcept {
    processRuns<WideLanes<8>, kDither>(e, inL, inR, outL, outR, frames);
}

#endif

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
    {avx2Runs<true, float>, avx2Runs<false, double>, 32},
    {avx512Runs<true, float>, avx512Runs<false, double>, 8},
#else
    {baseRuns<true, float>, baseRuns<false, double>, 2},
    {baseRuns<true, float>, baseRuns<false, double>, 2},
#endif
};

const RunsPath& runsFor(VectorPath path, std::int32_t frames) noexcept {
    const RunsPath& wide = kRunsPaths[static_cast<int>(path)];
    return frames < wide.fromFrames ? kRunsPaths[0] : wide;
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
    const Pair sines = sinesOf(channels.step(c, inL, inR, channels.noiseValues()));
    output<kDither>(outL, outR, channels.low, sines, broadcast(c.g), channels.noiseValues());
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
    if (frames == 1) return processOne<true>(channels, inL, inR, outL, outR);
    if (frames > 1) runsFor(path, frames).single(channels, inL, inR, outL, outR, frames);
}

void FilterEngine::process(const double* inL, const double* inR, double* outL, double* outR,
                           std::int32_t frames) noexcept {
    if (frames == 1) return processOne<false>(channels, inL, inR, outL, outR);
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
