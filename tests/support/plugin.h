// What the suites that drive a deliverable through its record share, as a
// host does: the loaded library, instances with known noise seeds, chunk
// bytes, and the probe programs of both builds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vst2_host.h"

namespace support {

// One library for the whole test program, as a host keeps a plug-in loaded
// while it opens and closes instances.
const host::vst2::Library& library();

// Instances draw their noise seeds from the C library's rand(), which the
// plug-in shares with this process: seeding it the same way before each
// construction gives instances that start from the same state.
std::unique_ptr<host::vst2::Instance> seededInstance(const host::vst2::Library& library,
                                                     unsigned seed);

// The chunk bytes of three floats, little-endian, in index order.
std::string chunkOf(float freq, float reso, float output);
std::string hex(const std::string& bytes);
std::string unhex(const std::string& text);

// The three parameter values as bit patterns, for exact comparison (NaN too).
std::vector<std::uint32_t> parameterBits(const host::vst2::Instance& instance);

// Runs a velmaris_probe with a script on its standard input against the
// deliverable it was built with; returns its output lines. On Linux, runner
// is the command that runs the probe, if any (Wine for a Windows probe).
std::vector<std::string> runProbe(const std::string& probe, const std::string& script,
                                  const std::vector<std::string>& runner = {});
// This tree's probe, and the other architecture's (empty when not built).
std::string probePath();
std::string peerProbePath();

}  // namespace support
