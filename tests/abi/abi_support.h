// Helpers shared by the suites that drive a deliverable through its record,
// as a host does: the loaded library, host buffers that show every byte the
// plug-in writes, and the probe programs of both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace abi_test {

// One library for the whole test program, as a host keeps a plug-in loaded
// while it opens and closes instances.
const host::Library& library();

// A host text buffer filled with a sentinel byte, so that a test sees where
// the plug-in wrote and where it did not.
struct TextBuffer {
    static constexpr std::size_t kSize = 512;
    static constexpr char kSentinel = '\x5A';
    char bytes[kSize];

    TextBuffer() { std::memset(bytes, kSentinel, kSize); }
    char* data() { return bytes; }
    bool untouched() const { return untouchedFrom(0); }
    bool untouchedFrom(std::size_t offset) const;
    // Position of the first terminator, or kSize when there is none.
    std::size_t terminator() const;
    // The text up to the terminator; empty when nothing was terminated.
    std::string text() const;
};

// Host data that ends where readable memory ends: one byte read past it is
// a fault the test cannot miss.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::string& bytes);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    char* data() const { return start; }

private:
    char* mapping = nullptr;
    std::size_t mappedSize = 0;
    char* start = nullptr;
};

std::uint32_t bitsOf(float value);
float floatFromBits(std::uint32_t bits);
// The chunk bytes of three floats, little-endian, in index order.
std::string chunkOf(float freq, float reso, float output);
std::string hex(const std::string& bytes);

// The three parameter values as bit patterns, for exact comparison (NaN too).
std::vector<std::uint32_t> parameterBits(const host::Instance& instance);

// Runs a velmaris_probe with a script on its standard input against the
// deliverable it was built with; returns its output lines.
std::vector<std::string> runProbe(const std::string& probe, const std::string& script);
// This tree's probe, and the other architecture's (empty when not built).
std::string probePath();
std::string peerProbePath();

}  // namespace abi_test
