// Every edition this tree builds, driven through the calls all plug-in
// formats share: make an instance at a rate, switch it on, play blocks of
// either sample size with value changes at frames inside them, read a
// value's display text and parse one, save and load the state, switch it
// off, release it. A suite written once over editions() runs against each
// format (running out of memory, the RealtimeSanitizer canary, the host
// thread's floating-point settings, skewed stacks). What only one format has
// stays in that format's own suite, with its own driver (host::vst2::Instance,
// Lv2Driver, ClapDriver, Vst3Driver). A new format adds its edition here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "entry_caller.h"

namespace support {

// From frame `at` of a block on, parameter `index` holds `value` (0 to 1).
struct Change {
    std::uint32_t at;
    std::uint32_t index;
    double value;
};

// The calls an edition has beyond making, switching and playing.
struct Calls {
    bool doubles;  // a 64-bit process path
    bool rates;    // a new rate for an instance between deactivate and activate
    bool values;   // the value in force read back
    bool texts;    // display texts
    bool parses;   // texts parsed into values, nothing set
    bool state;    // the state saved and loaded
    // Values beyond 0 to 1 held to that range where they enter (VST 2.4
    // stores what its host sends: the range is the host's to keep).
    bool ranges;
};

class Edition {
public:
    virtual ~Edition() = default;
    virtual Calls calls() const = 0;
    // [instantiation thread] a new instance, releasing the one before; false
    // when the edition gives none. Only the calls of the format's entries,
    // so that the allocations counted are the plug-in's.
    virtual bool instantiate(double rate) = 0;
    // [main thread, switched off] the rate of the next activation; false
    // when the format takes a rate only with a new instance.
    virtual bool setRate(double rate) = 0;
    // true when the instance is ready to play.
    virtual bool activate() = 0;
    // [audio thread] one block in separate buffers, the changes in the order
    // of their frames (each before `frames`, or at 0 in a block of none). A
    // format without changes inside a block gets the block in parts, cut
    // where a change falls: what the core makes of the others' events. True
    // when the format's answer says the block was played.
    virtual bool process(const float* const in[2], float* const out[2], std::uint32_t frames,
                         const Change* changes, std::size_t count) = 0;
    virtual bool process(const double* const in[2], double* const out[2], std::uint32_t frames,
                         const Change* changes, std::size_t count) = 0;
    // True when the format's answer says it was switched off.
    virtual bool deactivate() = 0;
    // [main thread] what a host reads and shows.
    virtual double value(std::uint32_t index) = 0;
    virtual std::string text(std::uint32_t index) = 0;
    virtual bool parse(std::uint32_t index, const std::string& text, double* value) = 0;
    virtual std::string save() = 0;
    virtual bool load(const std::string& bytes) = 0;
    // [main thread, an instance made] the calls only this format has, each
    // with the answer its hosts expect; what answered otherwise, or nothing.
    virtual std::string ownCalls() = 0;
    // [instantiation thread] the instance, if any, released; false when the
    // format's answer says otherwise.
    virtual bool release() = 0;
    // The entry caller every call went through (entry_caller.h).
    virtual const EntryCaller& caller() const = 0;

    // One block at the values given, set at its start.
    bool process(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t frames,
                 const float (&values)[3]) {
        const Change changes[3] = {{0, 0, values[0]}, {0, 1, values[1]}, {0, 2, values[2]}};
        const float* const in[2] = {inL, inR};
        float* const out[2] = {outL, outR};
        return process(in, out, frames, changes, 3);
    }
};

// A format's library loaded anew (a suite that watches the load makes one),
// the editions made over it calling through a caller of their own.
class EditionLibrary {
public:
    virtual ~EditionLibrary() = default;
    virtual std::unique_ptr<Edition> edition(EntryCaller caller = {}) const = 0;
};

struct Format {
    const char* name;  // a test name's part: letters and digits
    // Over the library loaded once for the whole program.
    std::unique_ptr<Edition> (*make)();
    std::unique_ptr<EditionLibrary> (*load)();
    // What it is loaded from: the library's file, the bundle's folder for LV2.
    std::string (*path)();
};

inline void PrintTo(const Format& format, std::ostream* out) {
    *out << format.name;
}

// VST 2.4 (this tree's deliverable), CLAP and VST3 everywhere, LV2 (its
// bundle) on Linux.
std::vector<Format> editions();

}  // namespace support
