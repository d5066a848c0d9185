// Tools shared by the reliability suites: host buffers that catch a write
// past their frames, data placed so that a read past its end faults, twin
// instances that start from the same noise seeds, and a seeded generator.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "plugin_host.h"

namespace reliability {

// Deterministic on both builds, unlike the library's distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double signedUnit() { return unit() * 2.0 - 1.0; }                       // [-1, 1)
    float floatBits() {
        const auto bits = static_cast<std::uint32_t>(next());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    std::uint64_t state;
};

// One channel of host samples with guard zones before and after the frames.
// The guards hold a byte pattern the plug-in has no reason to produce.
template <typename Sample>
class GuardedChannel {
public:
    static constexpr std::size_t kGuardFrames = 64;
    static constexpr unsigned char kGuardByte = 0xA5;

    explicit GuardedChannel(std::size_t frames)
        : frameCount(frames), storage((frames + 2 * kGuardFrames) * sizeof(Sample)) {
        std::memset(storage.data(), kGuardByte, storage.size());
    }
    Sample* data() { return reinterpret_cast<Sample*>(storage.data()) + kGuardFrames; }
    const Sample* data() const {
        return reinterpret_cast<const Sample*>(storage.data()) + kGuardFrames;
    }
    std::size_t frames() const { return frameCount; }
    Sample& operator[](std::size_t frame) { return data()[frame]; }

    bool guardsIntact() const {
        const std::size_t guardBytes = kGuardFrames * sizeof(Sample);
        const unsigned char* after = storage.data() + guardBytes + frameCount * sizeof(Sample);
        for (std::size_t i = 0; i < guardBytes; ++i)
            if (storage[i] != kGuardByte || after[i] != kGuardByte) return false;
        return true;
    }
    // Frames still holding the untouched pattern (the plug-in never wrote them).
    bool frameUntouched(std::size_t frame) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data() + frame);
        for (std::size_t i = 0; i < sizeof(Sample); ++i)
            if (bytes[i] != kGuardByte) return false;
        return true;
    }

private:
    std::size_t frameCount;
    std::vector<unsigned char> storage;
};

// Bytes that end exactly where an inaccessible page begins: reading one
// byte past them faults at once, in any build.
class PageEndBytes {
public:
    explicit PageEndBytes(std::size_t size) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t readable = (size + page - 1) / page * page;
        mappedSize = readable + page;
        void* base =
            mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
        mapping = static_cast<unsigned char*>(base);
        if (mprotect(mapping + readable, page, PROT_NONE) != 0) {
            munmap(mapping, mappedSize);
            throw std::runtime_error("mprotect failed");
        }
        bytes = mapping + readable - size;
    }
    ~PageEndBytes() { munmap(mapping, mappedSize); }
    PageEndBytes(const PageEndBytes&) = delete;
    PageEndBytes& operator=(const PageEndBytes&) = delete;

    unsigned char* data() { return bytes; }
    char* text() { return reinterpret_cast<char*>(bytes); }

private:
    std::size_t mappedSize = 0;
    unsigned char* mapping = nullptr;
    unsigned char* bytes = nullptr;
};

// Instances draw their noise seeds from the C library's rand(), which the
// plug-in shares with this process: seeding it the same way before each
// construction gives instances that start from the same state.
inline std::unique_ptr<host::Instance> seededInstance(const host::Library& library, unsigned seed) {
    std::srand(seed);
    return std::make_unique<host::Instance>(library);
}

template <typename Sample>
bool allFinite(const Sample* samples, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i)
        if (!std::isfinite(samples[i])) return false;
    return true;
}

inline bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A value read back through the ABI: NaNs compare as NaNs (a signalling NaN
// may come back quieted through the 32-bit calling convention), all others
// bit for bit.
inline bool sameValue(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || sameBits(a, b);
}

}  // namespace reliability
