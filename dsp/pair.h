// Two IEEE doubles side by side (lane 0 and lane 1: the left and the right
// channel), and the few operations the signal path does on them, in one
// place per instruction set: SSE2 on x86, NEON on AArch64.
//
// Every operation is the same per lane on both: +, - and * are one IEEE
// operation each (GCC's vector operators; with -ffp-contract=off never
// fused), conversions round to nearest, and comparisons, masks and bit
// operations are exact. What may differ between the two is which NaN an
// operation returns (x86 passes on an operand's, AArch64 may give its
// default NaN); the signal path gives every NaN it outputs one value, so
// that never shows. Nothing here reads or sets the floating-point control
// register.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#else
#error "the signal path needs SSE2 (x86) or NEON (AArch64)"
#endif

namespace dsp {

#if defined(__SSE2__)

using Pair = __m128d;
// The bits of two doubles, as two 64-bit integers.
using PairBits = __m128i;
// Two 32-bit noise states.
using NoisePair = __m128i;

[[gnu::always_inline]] inline Pair broadcast(double v) noexcept {
    return _mm_set1_pd(v);
}
[[gnu::always_inline]] inline Pair zeroPair() noexcept {
    return _mm_setzero_pd();
}
// v in lane 0, +0 in lane 1.
[[gnu::always_inline]] inline Pair inLane0(double v) noexcept {
    return _mm_set_sd(v);
}
[[gnu::always_inline]] inline double lane0(Pair p) noexcept {
    return _mm_cvtsd_f64(p);
}
// One load for each lane.
[[gnu::always_inline]] inline Pair loadPair(const double* lane0p, const double* lane1p) noexcept {
    return _mm_loadh_pd(_mm_load_sd(lane0p), lane1p);
}
// Two singles widened (exactly) to doubles.
[[gnu::always_inline]] inline Pair loadPair(const float* lane0p, const float* lane1p) noexcept {
    return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(lane0p), _mm_load_ss(lane1p)));
}
// From 16-byte aligned memory.
[[gnu::always_inline]] inline Pair loadAligned(const double* p) noexcept {
    return _mm_load_pd(p);
}
[[gnu::always_inline]] inline void storeAligned(double* p, Pair v) noexcept {
    _mm_store_pd(p, v);
}
[[gnu::always_inline]] inline Pair loadUnaligned(const double* p) noexcept {
    return _mm_loadu_pd(p);
}
[[gnu::always_inline]] inline void storeUnaligned(double* p, Pair v) noexcept {
    _mm_storeu_pd(p, v);
}
// *p in both lanes.
[[gnu::always_inline]] inline Pair loadBoth(const double* p) noexcept {
    return _mm_load1_pd(p);
}
[[gnu::always_inline]] inline void storeLanes(double* lane0p, double* lane1p, Pair v) noexcept {
    _mm_storel_pd(lane0p, v);
    _mm_storeh_pd(lane1p, v);
}
// Each lane rounded to single precision and stored.
[[gnu::always_inline]] inline void storeLanes(float* lane0p, float* lane1p, Pair v) noexcept {
    const __m128 rounded = _mm_cvtpd_ps(v);
    _mm_store_ss(lane0p, rounded);
    _mm_store_ss(lane1p, _mm_shuffle_ps(rounded, rounded, 1));
}
[[gnu::always_inline]] inline Pair lane0InBoth(Pair p) noexcept {
    return _mm_unpacklo_pd(p, p);
}
[[gnu::always_inline]] inline Pair lane1InBoth(Pair p) noexcept {
    return _mm_unpackhi_pd(p, p);
}
// Each lane rounded to single precision and widened back.
[[gnu::always_inline]] inline Pair roundedToSingle(Pair p) noexcept {
    return _mm_cvtps_pd(_mm_cvtpd_ps(p));
}

[[gnu::always_inline]] inline Pair bitAnd(Pair a, Pair b) noexcept {
    return _mm_and_pd(a, b);
}
// ~a & b.
[[gnu::always_inline]] inline Pair bitAndNot(Pair a, Pair b) noexcept {
    return _mm_andnot_pd(a, b);
}
[[gnu::always_inline]] inline Pair bitOr(Pair a, Pair b) noexcept {
    return _mm_or_pd(a, b);
}
[[gnu::always_inline]] inline Pair bitXor(Pair a, Pair b) noexcept {
    return _mm_xor_pd(a, b);
}

// Comparisons give a mask: all ones in a lane where true.
[[gnu::always_inline]] inline Pair lessThan(Pair a, Pair b) noexcept {
    return _mm_cmplt_pd(a, b);
}
// True where a < b is false: a NaN on either side included.
[[gnu::always_inline]] inline Pair notLessThan(Pair a, Pair b) noexcept {
    return _mm_cmpnlt_pd(a, b);
}
[[gnu::always_inline]] inline Pair equal(Pair a, Pair b) noexcept {
    return _mm_cmpeq_pd(a, b);
}
// True where a <= b is false: a NaN on either side included.
[[gnu::always_inline]] inline Pair notLessEqual(Pair a, Pair b) noexcept {
    return _mm_cmpnle_pd(a, b);
}
[[gnu::always_inline]] inline Pair isNaN(Pair a) noexcept {
    return _mm_cmpunord_pd(a, a);
}
[[gnu::always_inline]] inline bool anyLane(Pair mask) noexcept {
    return _mm_movemask_pd(mask) != 0;
}
// Bit 0 set where lane 0 of the mask is, bit 1 for lane 1.
[[gnu::always_inline]] inline unsigned laneBits(Pair mask) noexcept {
    return static_cast<unsigned>(_mm_movemask_pd(mask));
}
// ifSet where the mask is set, ifClear elsewhere.
[[gnu::always_inline]] inline Pair select(Pair mask, Pair ifSet, Pair ifClear) noexcept {
    return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}
// A mask (as bits) for select() between values whose low 32 bits are zero:
// set where the high 32 bits of a and b agree. SSE2 compares 32-bit halves only, and
// the low halves, equal, leave both candidates' zeros.
[[gnu::always_inline]] inline PairBits highHalvesEqual(Pair a, Pair b) noexcept {
    return _mm_cmpeq_epi32(_mm_castpd_si128(a), _mm_castpd_si128(b));
}
// high << 32 in both lanes, as doubles' bits.
[[gnu::always_inline]] inline Pair fromHighHalves(std::uint32_t high) noexcept {
    const int h = static_cast<int>(high);
    return _mm_castsi128_pd(_mm_set_epi32(h, 0, h, 0));
}
// step added to each lane's bits as a 64-bit integer.
[[gnu::always_inline]] inline Pair addToBits(Pair p, std::int64_t step) noexcept {
    return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(p), _mm_set1_epi64x(step)));
}

[[gnu::always_inline]] inline PairBits toBits(Pair p) noexcept {
    return _mm_castpd_si128(p);
}
[[gnu::always_inline]] inline Pair toPair(PairBits b) noexcept {
    return _mm_castsi128_pd(b);
}
[[gnu::always_inline]] inline PairBits broadcastBits(std::int64_t v) noexcept {
    return _mm_set1_epi64x(v);
}
[[gnu::always_inline]] inline PairBits zeroBits() noexcept {
    return _mm_setzero_si128();
}
// v in lane 0, 0 in lane 1.
[[gnu::always_inline]] inline PairBits bitsInLane0(std::uint32_t v) noexcept {
    return _mm_cvtsi32_si128(static_cast<int>(v));
}
[[gnu::always_inline]] inline PairBits bitAnd(PairBits a, PairBits b) noexcept {
    return _mm_and_si128(a, b);
}
// ~a & b.
[[gnu::always_inline]] inline PairBits bitAndNot(PairBits a, PairBits b) noexcept {
    return _mm_andnot_si128(a, b);
}
[[gnu::always_inline]] inline PairBits bitOr(PairBits a, PairBits b) noexcept {
    return _mm_or_si128(a, b);
}
[[gnu::always_inline]] inline PairBits bitXor(PairBits a, PairBits b) noexcept {
    return _mm_xor_si128(a, b);
}
[[gnu::always_inline]] inline PairBits add(PairBits a, PairBits b) noexcept {
    return _mm_add_epi64(a, b);
}
[[gnu::always_inline]] inline PairBits subtract(PairBits a, PairBits b) noexcept {
    return _mm_sub_epi64(a, b);
}
template <int kBits>
[[gnu::always_inline]] inline PairBits shiftLeft(PairBits a) noexcept {
    return _mm_slli_epi64(a, kBits);
}
// Zeros shifted in.
template <int kBits>
[[gnu::always_inline]] inline PairBits shiftRight(PairBits a) noexcept {
    return _mm_srli_epi64(a, kBits);
}
// table[index] for the index in each lane, below 2^31 (read from the low
// 32 bits: i386 has no 64-bit move out of a vector register).
[[gnu::always_inline]] inline Pair loadIndexed(const double* table, PairBits index) noexcept {
    return loadPair(table + _mm_cvtsi128_si32(index),
                    table + _mm_cvtsi128_si32(_mm_unpackhi_epi64(index, index)));
}

[[gnu::always_inline]] inline NoisePair noisePair(std::uint32_t lane0v,
                                                  std::uint32_t lane1v) noexcept {
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(lane0v)),
                              _mm_cvtsi32_si128(static_cast<int>(lane1v)));
}
// Two adjacent states (p[0] in lane 0) in one load, and back in one store:
// the next block's load then waits for one store, not two.
[[gnu::always_inline]] inline NoisePair loadNoisePair(const std::uint32_t* p) noexcept {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
[[gnu::always_inline]] inline void storeNoisePair(std::uint32_t* p, NoisePair n) noexcept {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), n);
}
[[gnu::always_inline]] inline std::uint32_t noiseLane0(NoisePair n) noexcept {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(n));
}
[[gnu::always_inline]] inline std::uint32_t noiseLane1(NoisePair n) noexcept {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(n, 4)));
}
// One xorshift step (13, 17, 5) of each state.
[[gnu::always_inline]] inline NoisePair xorshift(NoisePair x) noexcept {
    x = _mm_xor_si128(x, _mm_slli_epi32(x, 13));
    x = _mm_xor_si128(x, _mm_srli_epi32(x, 17));
    x = _mm_xor_si128(x, _mm_slli_epi32(x, 5));
    return x;
}
// The unsigned states as doubles, exactly: the state minus 2^31 fits a
// signed conversion, and adding 2^31 back is exact.
[[gnu::always_inline]] inline Pair noiseValues(NoisePair states) noexcept {
    const __m128i offset = _mm_set1_epi32(static_cast<int>(0x80000000u));
    return _mm_add_pd(_mm_cvtepi32_pd(_mm_xor_si128(states, offset)), _mm_set1_pd(2147483648.0));
}

#else  // NEON

using Pair = float64x2_t;
using PairBits = uint64x2_t;
using NoisePair = uint32x2_t;

[[gnu::always_inline]] inline Pair broadcast(double v) noexcept {
    return vdupq_n_f64(v);
}
[[gnu::always_inline]] inline Pair zeroPair() noexcept {
    return vdupq_n_f64(0.0);
}
[[gnu::always_inline]] inline Pair inLane0(double v) noexcept {
    return vsetq_lane_f64(v, vdupq_n_f64(0.0), 0);
}
[[gnu::always_inline]] inline double lane0(Pair p) noexcept {
    return vgetq_lane_f64(p, 0);
}
[[gnu::always_inline]] inline Pair loadPair(const double* lane0p, const double* lane1p) noexcept {
    return vld1q_lane_f64(lane1p, vld1q_dup_f64(lane0p), 1);
}
[[gnu::always_inline]] inline Pair loadPair(const float* lane0p, const float* lane1p) noexcept {
    return vcvt_f64_f32(vld1_lane_f32(lane1p, vld1_dup_f32(lane0p), 1));
}
[[gnu::always_inline]] inline Pair loadAligned(const double* p) noexcept {
    return vld1q_f64(p);
}
[[gnu::always_inline]] inline void storeAligned(double* p, Pair v) noexcept {
    vst1q_f64(p, v);
}
[[gnu::always_inline]] inline Pair loadUnaligned(const double* p) noexcept {
    return vld1q_f64(p);
}
[[gnu::always_inline]] inline void storeUnaligned(double* p, Pair v) noexcept {
    vst1q_f64(p, v);
}
[[gnu::always_inline]] inline Pair loadBoth(const double* p) noexcept {
    return vld1q_dup_f64(p);
}
[[gnu::always_inline]] inline void storeLanes(double* lane0p, double* lane1p, Pair v) noexcept {
    vst1q_lane_f64(lane0p, v, 0);
    vst1q_lane_f64(lane1p, v, 1);
}
[[gnu::always_inline]] inline void storeLanes(float* lane0p, float* lane1p, Pair v) noexcept {
    const float32x2_t rounded = vcvt_f32_f64(v);
    vst1_lane_f32(lane0p, rounded, 0);
    vst1_lane_f32(lane1p, rounded, 1);
}
[[gnu::always_inline]] inline Pair lane0InBoth(Pair p) noexcept {
    return vdupq_laneq_f64(p, 0);
}
[[gnu::always_inline]] inline Pair lane1InBoth(Pair p) noexcept {
    return vdupq_laneq_f64(p, 1);
}
[[gnu::always_inline]] inline Pair roundedToSingle(Pair p) noexcept {
    return vcvt_f64_f32(vcvt_f32_f64(p));
}

[[gnu::always_inline]] inline PairBits toBits(Pair p) noexcept {
    return vreinterpretq_u64_f64(p);
}
[[gnu::always_inline]] inline Pair toPair(PairBits b) noexcept {
    return vreinterpretq_f64_u64(b);
}

[[gnu::always_inline]] inline Pair bitAnd(Pair a, Pair b) noexcept {
    return toPair(vandq_u64(toBits(a), toBits(b)));
}
[[gnu::always_inline]] inline Pair bitAndNot(Pair a, Pair b) noexcept {
    return toPair(vbicq_u64(toBits(b), toBits(a)));
}
[[gnu::always_inline]] inline Pair bitOr(Pair a, Pair b) noexcept {
    return toPair(vorrq_u64(toBits(a), toBits(b)));
}
[[gnu::always_inline]] inline Pair bitXor(Pair a, Pair b) noexcept {
    return toPair(veorq_u64(toBits(a), toBits(b)));
}

[[gnu::always_inline]] inline Pair lessThan(Pair a, Pair b) noexcept {
    return toPair(vcltq_f64(a, b));
}
[[gnu::always_inline]] inline Pair notLessThan(Pair a, Pair b) noexcept {
    return toPair(vreinterpretq_u64_u32(vmvnq_u32(vreinterpretq_u32_u64(vcltq_f64(a, b)))));
}
[[gnu::always_inline]] inline Pair equal(Pair a, Pair b) noexcept {
    return toPair(vceqq_f64(a, b));
}
[[gnu::always_inline]] inline Pair notLessEqual(Pair a, Pair b) noexcept {
    return toPair(vreinterpretq_u64_u32(vmvnq_u32(vreinterpretq_u32_u64(vcleq_f64(a, b)))));
}
[[gnu::always_inline]] inline Pair isNaN(Pair a) noexcept {
    return toPair(vreinterpretq_u64_u32(vmvnq_u32(vreinterpretq_u32_u64(vceqq_f64(a, a)))));
}
[[gnu::always_inline]] inline bool anyLane(Pair mask) noexcept {
    return vmaxvq_u32(vreinterpretq_u32_f64(mask)) != 0;
}
[[gnu::always_inline]] inline unsigned laneBits(Pair mask) noexcept {
    const uint64x2_t top = vshrq_n_u64(toBits(mask), 63);
    return static_cast<unsigned>(vgetq_lane_u64(top, 0) | (vgetq_lane_u64(top, 1) << 1));
}
[[gnu::always_inline]] inline Pair select(Pair mask, Pair ifSet, Pair ifClear) noexcept {
    return vbslq_f64(toBits(mask), ifSet, ifClear);
}
[[gnu::always_inline]] inline PairBits highHalvesEqual(Pair a, Pair b) noexcept {
    return vceqq_u64(toBits(a), toBits(b));
}
[[gnu::always_inline]] inline Pair fromHighHalves(std::uint32_t high) noexcept {
    return toPair(vdupq_n_u64(std::uint64_t{high} << 32));
}
[[gnu::always_inline]] inline Pair addToBits(Pair p, std::int64_t step) noexcept {
    return toPair(vaddq_u64(toBits(p), vdupq_n_u64(static_cast<std::uint64_t>(step))));
}

[[gnu::always_inline]] inline PairBits broadcastBits(std::int64_t v) noexcept {
    return vdupq_n_u64(static_cast<std::uint64_t>(v));
}
[[gnu::always_inline]] inline PairBits zeroBits() noexcept {
    return vdupq_n_u64(0);
}
[[gnu::always_inline]] inline PairBits bitsInLane0(std::uint32_t v) noexcept {
    return vsetq_lane_u64(v, vdupq_n_u64(0), 0);
}
[[gnu::always_inline]] inline PairBits bitAnd(PairBits a, PairBits b) noexcept {
    return vandq_u64(a, b);
}
[[gnu::always_inline]] inline PairBits bitAndNot(PairBits a, PairBits b) noexcept {
    return vbicq_u64(b, a);
}
[[gnu::always_inline]] inline PairBits bitOr(PairBits a, PairBits b) noexcept {
    return vorrq_u64(a, b);
}
[[gnu::always_inline]] inline PairBits bitXor(PairBits a, PairBits b) noexcept {
    return veorq_u64(a, b);
}
[[gnu::always_inline]] inline PairBits add(PairBits a, PairBits b) noexcept {
    return vaddq_u64(a, b);
}
[[gnu::always_inline]] inline PairBits subtract(PairBits a, PairBits b) noexcept {
    return vsubq_u64(a, b);
}
template <int kBits>
[[gnu::always_inline]] inline PairBits shiftLeft(PairBits a) noexcept {
    return vshlq_n_u64(a, kBits);
}
template <int kBits>
[[gnu::always_inline]] inline PairBits shiftRight(PairBits a) noexcept {
    return vshrq_n_u64(a, kBits);
}
[[gnu::always_inline]] inline Pair loadIndexed(const double* table, PairBits index) noexcept {
    return loadPair(table + vgetq_lane_u64(index, 0), table + vgetq_lane_u64(index, 1));
}

[[gnu::always_inline]] inline NoisePair noisePair(std::uint32_t lane0v,
                                                  std::uint32_t lane1v) noexcept {
    return vset_lane_u32(lane1v, vdup_n_u32(lane0v), 1);
}
[[gnu::always_inline]] inline NoisePair loadNoisePair(const std::uint32_t* p) noexcept {
    return vld1_u32(p);
}
[[gnu::always_inline]] inline void storeNoisePair(std::uint32_t* p, NoisePair n) noexcept {
    vst1_u32(p, n);
}
[[gnu::always_inline]] inline std::uint32_t noiseLane0(NoisePair n) noexcept {
    return vget_lane_u32(n, 0);
}
[[gnu::always_inline]] inline std::uint32_t noiseLane1(NoisePair n) noexcept {
    return vget_lane_u32(n, 1);
}
[[gnu::always_inline]] inline NoisePair xorshift(NoisePair x) noexcept {
    x = veor_u32(x, vshl_n_u32(x, 13));
    x = veor_u32(x, vshr_n_u32(x, 17));
    x = veor_u32(x, vshl_n_u32(x, 5));
    return x;
}
// Widened to 64 bits, an unsigned conversion is exact.
[[gnu::always_inline]] inline Pair noiseValues(NoisePair states) noexcept {
    return vcvtq_f64_u64(vmovl_u32(states));
}

#endif

}  // namespace dsp
