// Every edition this tree builds, driven through the calls all plug-in
// formats share: make an instance at a rate, switch it on, play blocks with
// the parameter values in force, switch it off, release it. A suite that
// needs no more (running out of memory while an instance is made, the
// RealtimeSanitizer canary) is written once over editions() and runs against
// each format; a format's own suites use its own driver (host::vst2::Instance for
// VST 2.4, Lv2Driver for LV2). A new format adds its driver here.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace support {

class Edition {
public:
    virtual ~Edition() = default;
    // [instantiation thread] a new instance, releasing the one before; false
    // when the edition gives none. Only the calls of the format's entries,
    // so that the allocations counted are the plug-in's.
    virtual bool instantiate(double rate) = 0;
    virtual void activate() = 0;
    // [audio thread] one block at the values given, in separate buffers.
    virtual void process(const float* inL, const float* inR, float* outL, float* outR,
                         std::uint32_t frames, const float (&values)[3]) = 0;
    virtual void deactivate() = 0;
    // [instantiation thread] the instance, if any, released.
    virtual void release() = 0;
};

struct Format {
    const char* name;  // a test name's part: letters and digits
    std::unique_ptr<Edition> (*make)();
};

inline void PrintTo(const Format& format, std::ostream* out) {
    *out << format.name;
}

// VST 2.4 (this tree's deliverable) everywhere, LV2 (its bundle) on Linux.
std::vector<Format> editions();

}  // namespace support
