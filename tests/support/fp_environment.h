// The host thread's floating-point environment, as the environment suites
// read and set it: the SSE control register and the x87 control word on x86,
// the floating-point control register (FPCR) on AArch64.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace support {

#if defined(__aarch64__)

// FPCR's modes a host may set: flush-to-zero (subnormal operands and results
// taken as zero), default-NaN (every NaN result the one default NaN) and the
// rounding mode (bits 22 and 23).
constexpr std::uint64_t kFpcrFlushToZero = 1u << 24;
constexpr std::uint64_t kFpcrDefaultNaN = 1u << 25;
constexpr std::uint64_t kFpcrRounding = 3u << 22;

struct Environment {
    std::uint64_t fpcr;
    bool operator==(const Environment& other) const { return fpcr == other.fpcr; }
};

inline Environment currentEnvironment() {
    Environment environment{0};
    asm volatile("mrs %0, fpcr" : "=r"(environment.fpcr) : : "memory");
    return environment;
}

inline void install(const Environment& environment) {
    asm volatile("msr fpcr, %0" : : "r"(environment.fpcr) : "memory");
}

inline std::string describe(const Environment& environment) {
    char text[32];
    std::snprintf(text, sizeof text, "fpcr %08llx",
                  static_cast<unsigned long long>(environment.fpcr));
    return text;
}

// The standard setting, flush-to-zero with default-NaN, round toward zero,
// round toward plus infinity, flush-to-zero alone.
inline std::vector<Environment> hostSettings(const Environment& standard) {
    const std::uint64_t nearest = standard.fpcr & ~kFpcrRounding;
    return {
        standard,
        {standard.fpcr | kFpcrFlushToZero | kFpcrDefaultNaN},
        {nearest | (3u << 22)},
        {nearest | (1u << 22)},
        {standard.fpcr | kFpcrFlushToZero},
    };
}

#else

// The sticky exception flags (bits 0 to 5) record what arithmetic raised;
// everything above them is the host's setting.
constexpr unsigned kMxcsrFlags = 0x3F;

struct Environment {
    unsigned mxcsr;
    std::uint16_t x87;
    bool operator==(const Environment& other) const {
        return (mxcsr & ~kMxcsrFlags) == (other.mxcsr & ~kMxcsrFlags) && x87 == other.x87;
    }
};

// Read and written with volatile instructions that the compiler may not move
// across the calls into the plug-in.
inline Environment currentEnvironment() {
    Environment environment{0, 0};
    asm volatile("stmxcsr %0" : "=m"(environment.mxcsr) : : "memory");
    asm volatile("fnstcw %0" : "=m"(environment.x87) : : "memory");
    return environment;
}

inline void install(const Environment& environment) {
    asm volatile("ldmxcsr %0" : : "m"(environment.mxcsr) : "memory");
    asm volatile("fldcw %0" : : "m"(environment.x87) : "memory");
}

inline std::string describe(const Environment& environment) {
    char text[64];
    std::snprintf(text, sizeof text, "mxcsr %04x x87 %04x", environment.mxcsr & ~kMxcsrFlags,
                  environment.x87);
    return text;
}

// Settings hosts run with: the standard one, flush to zero with denormals
// are zero, round toward zero, other roundings with x87 rounding changed,
// 53-bit x87 precision.
inline std::vector<Environment> hostSettings(const Environment& standard) {
    return {
        standard,
        {standard.mxcsr | 0x8040u, standard.x87},               // flush to zero, denormals are zero
        {(standard.mxcsr & ~0x6000u) | 0x6000u, standard.x87},  // round toward zero
        {(standard.mxcsr & ~0x6000u) | 0x2000u, static_cast<std::uint16_t>(standard.x87 | 0x0C00u)},
        {standard.mxcsr, static_cast<std::uint16_t>((standard.x87 & ~0x0300u) | 0x0200u)},
    };
}

#endif

}  // namespace support
