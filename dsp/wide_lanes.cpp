// The engine's runs on AVX2 and AVX-512 (x86-64, where the processor has
// them). A run's controls, inputs and outputs are passes over vectors of
// both channels' frames interleaved (left in even lanes, as the chain's Pair
// holds them), kWidth / 2 frames per vector, and the outputs of one run are
// computed between the chain frames of the next. On two-lane vectors that
// was slower than the base path (filter_engine.cpp); four and eight lanes
// leave the outputs few enough operations to hide in the chain's latency.
// Every lane does the base path's operations in the same order: the same
// bits.
#include "engine_parts.h"

#ifdef VELMARIS_WIDE_LANES

#include <immintrin.h>

#include <cstring>

#include "power_lanes.h"
#include "sine_and_power.h"

namespace dsp::engine_parts {

namespace {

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

// A comparison's mask as a vector, all ones in a lane where true: GCC 12
// takes 512-bit comparisons of generic vectors lane by lane in scalars.
template <int kPredicate>
[[maybe_unused]] __attribute__((target("avx512f,avx512dq"))) inline __m512d compared512(
    __m512d a, __m512d b) noexcept {
    return _mm512_castsi512_pd(_mm512_movm_epi64(_mm512_cmp_pd_mask(a, b, kPredicate)));
}

[[maybe_unused]] __attribute__((target("avx512f"))) inline __m512d loadedFirst512(
    const double* p, int lanes) noexcept {
    return _mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << lanes) - 1), p);
}
[[maybe_unused]] __attribute__((target("avx512f"))) inline void putFirst512(double* p, __m512d v,
                                                                            int lanes) noexcept {
    _mm512_mask_storeu_pd(p, static_cast<__mmask8>((1u << lanes) - 1), v);
}

// The lanes' sign bits, lane 0 the lowest.
[[maybe_unused]] __attribute__((target("avx512f,avx512dq"))) inline unsigned signBits512(
    __m512i v) noexcept {
    return _mm512_movepi64_mask(v);
}
[[maybe_unused]] __attribute__((target("avx2"))) inline unsigned signBits256(__m256d v) noexcept {
    return static_cast<unsigned>(_mm256_movemask_pd(v));
}

// table[index] in each lane, by the processor's gather (the masked forms,
// every lane set: GCC 12 takes the plain ones' pass-through as undefined).
[[maybe_unused]] __attribute__((target("avx512f"))) inline __m512d gathered512(
    const double* table, __m512i index) noexcept {
    return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, index, table, 8);
}
[[maybe_unused]] __attribute__((target("avx2"))) inline __m256d gathered256(
    const double* table, __m256i index) noexcept {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i64gather_pd(_mm256_setzero_pd(), table, index, all, 8);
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

// power's table entries by gathers rather than lane by lane: as fast on
// AVX2 (128 million powers per second either way), 2 % more on AVX-512,
// and a batch's latency 6 % less there.
constexpr bool kGatherTables = true;

template <int kLanes>
struct WideLanes {
    using Types = WideTypes<kLanes>;
    using V = typename Types::V;
    using Bits = typename Types::Bits;
    using Mask = V;  // all ones in a lane where true
    typedef std::uint64_t Unsigned __attribute__((vector_size(sizeof(V))));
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
    // Integer arithmetic modulo 2^64, on unsigned lanes: power's lanes that
    // give up carry any bits, and the sine shifts a bit into the sign, which
    // signed lanes must not overflow into (the same instructions' results;
    // UBSan checks it).
    [[gnu::always_inline]] static Bits subtract(Bits a, Bits b) noexcept {
        return reinterpret_cast<Bits>(reinterpret_cast<Unsigned>(a) -
                                      reinterpret_cast<Unsigned>(b));
    }
    template <int kBits>
    [[gnu::always_inline]] static Bits shiftLeft(Bits a) noexcept {
        return reinterpret_cast<Bits>(reinterpret_cast<Unsigned>(a) << kBits);
    }
    [[gnu::always_inline]] static V equal(V a, V b) noexcept { return reinterpret_cast<V>(a == b); }
    [[gnu::always_inline]] static V notLessThan(V a, V b) noexcept {
        return reinterpret_cast<V>(~(a < b));
    }
    [[gnu::always_inline]] static V select(V mask, V ifSet, V ifClear) noexcept {
        const Bits m = toBits(mask);
        return toVector((m & toBits(ifSet)) | (~m & toBits(ifClear)));
    }

    // What power takes besides (power_lanes.h).
    [[gnu::always_inline]] static V loadUnaligned(const double* p) noexcept { return load(p); }
    [[gnu::always_inline]] static void putUnaligned(double* p, V v) noexcept { put(p, v); }
    // The first `lanes` of a vector, the others +0 when loaded: AVX-512's
    // masked moves, which never touch memory of the lanes they leave, or
    // lane by lane.
    [[gnu::always_inline]] static V loadFirst(const double* p, int lanes) noexcept {
        if constexpr (kLanes == 8 && kLaneHelpers) {
            return reinterpret_cast<V>(loadedFirst512(p, lanes));
        } else {
            V v = splat(0.0);
            for (int i = 0; i < lanes; ++i) v[i] = p[i];
            return v;
        }
    }
    [[gnu::always_inline]] static void putFirst(double* p, V v, int lanes) noexcept {
        if constexpr (kLanes == 8 && kLaneHelpers) {
            putFirst512(p, reinterpret_cast<__m512d>(v), lanes);
        } else {
            for (int i = 0; i < lanes; ++i) p[i] = v[i];
        }
    }
    [[gnu::always_inline]] static Bits add(Bits a, Bits b) noexcept {
        return reinterpret_cast<Bits>(reinterpret_cast<Unsigned>(a) +
                                      reinterpret_cast<Unsigned>(b));
    }
    template <int kBits>
    [[gnu::always_inline]] static Bits shiftRight(Bits a) noexcept {
        return reinterpret_cast<Bits>(reinterpret_cast<Unsigned>(a) >> kBits);
    }
    template <int kStride>
    [[gnu::always_inline]] static V lookup(const double* table, Bits index) noexcept {
        static_assert(kStride == 1 || kStride == 2);
        const Bits at = index * kStride;
        if constexpr (kGatherTables && kLaneHelpers && kLanes == 8) {
            return reinterpret_cast<V>(gathered512(table, reinterpret_cast<__m512i>(at)));
        } else if constexpr (kGatherTables && kLaneHelpers) {
            return reinterpret_cast<V>(gathered256(table, reinterpret_cast<__m256i>(at)));
        } else {
            V r;
            for (int i = 0; i < kLanes; ++i) r[i] = table[at[i]];
            return r;
        }
    }
    // Comparisons as C's operators make them (a NaN fails < and <=), for
    // power: on AVX-512 through its mask registers, which GCC 12 does not
    // always use for generic vectors (the batch took 25 % longer).
    template <int kPredicate>
    [[gnu::always_inline]] static V compared(V a, V b) noexcept {
        return reinterpret_cast<V>(
            compared512<kPredicate>(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b)));
    }
    [[gnu::always_inline]] static V isEqual(V a, V b) noexcept {
        if constexpr (kLanes == 8 && kLaneHelpers)
            return compared<_CMP_EQ_OQ>(a, b);
        else
            return reinterpret_cast<V>(a == b);
    }
    [[gnu::always_inline]] static V isLess(V a, V b) noexcept {
        if constexpr (kLanes == 8 && kLaneHelpers)
            return compared<_CMP_LT_OS>(a, b);
        else
            return reinterpret_cast<V>(a < b);
    }
    [[gnu::always_inline]] static V isNotLess(V a, V b) noexcept {
        if constexpr (kLanes == 8 && kLaneHelpers)
            return compared<_CMP_NLT_US>(a, b);
        else
            return reinterpret_cast<V>(~(a < b));
    }
    [[gnu::always_inline]] static V isNotLessEqual(V a, V b) noexcept {
        if constexpr (kLanes == 8 && kLaneHelpers)
            return compared<_CMP_NLE_US>(a, b);
        else
            return reinterpret_cast<V>(~(a <= b));
    }
    [[gnu::always_inline]] static V both(V a, V b) noexcept { return bitAnd(a, b); }
    // A bit for each lane set in the mask, lane 0 the lowest.
    [[gnu::always_inline]] static unsigned laneBits(V mask) noexcept {
        if constexpr (kLanes == 8 && kLaneHelpers) {
            return signBits512(reinterpret_cast<__m512i>(mask));
        } else if constexpr (kLaneHelpers) {
            return signBits256(reinterpret_cast<__m256d>(mask));
        } else {
            unsigned bits = 0;
            for (int i = 0; i < kLanes; ++i) bits |= (toBits(mask)[i] != 0 ? 1u : 0u) << i;
            return bits;
        }
    }
    // The lanes of `fail` join `undecided`, and the evaluation goes on for
    // the others.
    [[gnu::always_inline]] static bool giveUp(V& undecided, V fail) noexcept {
        undecided = either(undecided, fail);
        return false;
    }
};
// Both channels' noise states in one 64-bit integer (left in the low half),
// stepped with masked shifts beside the vector pipes the chain waits on.
struct NoiseRegister {
    std::uint64_t states;

    // From the two adjacent states, left first (little-endian: left in the
    // low half), in one load.
    explicit NoiseRegister(const std::uint32_t* leftThenRight) noexcept {
        std::memcpy(&states, leftThenRight, sizeof states);
    }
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
        : low(pair(e.lowL, e.lowR)), band(pair(e.bandL, e.bandR)), noise(&e.noiseL) {}

    void save(FilterState& e) const noexcept {
        storeLanes(&e.lowL, &e.lowR, low);
        storeLanes(&e.bandL, &e.bandR, band);
        noise.put(&e.noiseL);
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

}  // namespace

__attribute__((target("avx2"))) void avx2Runs(FilterState& e, const float* inL, const float* inR,
                                              float* outL, float* outR,
                                              std::int32_t frames) noexcept {
    processRuns<WideLanes<4>, true>(e, inL, inR, outL, outR, frames);
}

__attribute__((target("avx2"))) void avx2Runs(FilterState& e, const double* inL, const double* inR,
                                              double* outL, double* outR,
                                              std::int32_t frames) noexcept {
    processRuns<WideLanes<4>, false>(e, inL, inR, outL, outR, frames);
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) void avx512Runs(
    FilterState& e, const float* inL, const float* inR, float* outL, float* outR,
    std::int32_t frames) noexcept {
    processRuns<WideLanes<8>, true>(e, inL, inR, outL, outR, frames);
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) void avx512Runs(
    FilterState& e, const double* inL, const double* inR, double* outL, double* outR,
    std::int32_t frames) noexcept {
    processRuns<WideLanes<8>, false>(e, inL, inR, outL, outR, frames);
}

// A short batch on the narrowest lanes that hold it: a vector's latency
// grows with its width (on Zen 5, two powers wait 41 ns on the base lanes,
// 53 on AVX-512; four 45 ns on AVX2, 55 on AVX-512).
__attribute__((target("avx2"))) void avx2Powers(const double* bases, double exponent,
                                                double* results, int count) noexcept {
    if (count <= 2)
        math_detail::powersOnLanes<math_detail::PairLanes>(bases, exponent, results, count);
    else
        math_detail::powersOnLanes<WideLanes<4>>(bases, exponent, results, count);
}

__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) void avx512Powers(
    const double* bases, double exponent, double* results, int count) noexcept {
    if (count <= 2)
        math_detail::powersOnLanes<math_detail::PairLanes>(bases, exponent, results, count);
    else if (count <= 4)
        math_detail::powersOnLanes<WideLanes<4>>(bases, exponent, results, count);
    else
        math_detail::powersOnLanes<WideLanes<8>>(bases, exponent, results, count);
}

}  // namespace dsp::engine_parts

#endif
