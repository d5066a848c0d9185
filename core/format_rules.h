// What each format's host may do to an instance and how the core answers:
// switching on and off, a new sample rate, and the values a host sets. The
// rules are here; each format's layer names the ones it follows
// (FormatRules), and the table shows how they come out.
//
// | format  | activate / switch on                  | new sample rate         |
// |---------|---------------------------------------|-------------------------|
// | VST 2.4 | nothing (effMainsChanged resets none) | from the next call      |
// | LV2     | after a deactivate: the instance      | none: a rate is given   |
// |         | restarts as it was made, its seeds    | once, at instantiate    |
// |         | kept; the first activate: nothing     |                         |
// | CLAP    | as LV2: after a deactivate the        | the rate activate gives |
// |         | instance restarts, its seeds kept;    | (deactivated between)   |
// |         | reset() restarts it the same way      |                         |
// | VST3    | after a setActive(false): restarts as | from the next call      |
// |         | LV2 does (hosts reset an effect so);  | (setupProcessing)       |
// |         | the first setActive(true): nothing    |                         |
//
// No format resets the parameter values: they are the host's, kept in its
// projects. A new sample rate resets no filter, ramp or noise state in any
// format; the next call's preparation takes it up. A rate that is not a
// finite float above 0 is refused everywhere (isUsableRate): VST3's
// setupProcessing and CLAP's activate answer so, LV2 makes no instance, and
// VST 2.4, whose effSetSampleRate answers nothing, keeps the rate it had.
//
// | format  | a value the host sets                                         |
// |---------|---------------------------------------------------------------|
// | VST 2.4 | kept as given (setParameter takes any float; hosts that send  |
// |         | values beyond 0..1 get them back); a chunk is held to 0..1    |
// | LV2     | held to 0..1, the range each format declares to its host; a   |
// | CLAP    | value that is not a number leaves the parameter as it was, so |
// | VST3    | what the host reads back and saves is always the value in     |
// |         | force and a saved project loads back to the bit               |
#pragma once

#include <cfloat>

namespace core {

enum class ValueRule {
    keptAsGiven,
    heldToRange,
};

struct FormatRules {
    // Whether a reactivated instance forgets its history.
    bool restartOnReactivation;
    ValueRule values;
};

// A sample rate a host may set, as the 32-bit float every format holds it
// in: a NaN or minus infinity would turn every output into a NaN, and 0,
// negative rates and infinity (a rate beyond float's range held) are no
// rate any audio runs at.
constexpr bool isUsableRate(double rate) noexcept {
    return rate > 0.0 && rate <= FLT_MAX && static_cast<float>(rate) > 0.0f;
}

}  // namespace core
