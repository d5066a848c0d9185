// What each format's switching on and off, reset and new sample rate do to
// an instance, decided here for all of them:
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
// format; the next call's preparation takes it up.
#pragma once

namespace core {

struct Lifecycle {
    // LV2 asks a reactivated instance to forget its history.
    bool restartOnReactivation;
};

constexpr Lifecycle kVst2Lifecycle{false};
constexpr Lifecycle kLv2Lifecycle{true};
// CLAP's reset() asks for a fresh history too: its layer restarts the
// instance as a reactivation does.
constexpr Lifecycle kClapLifecycle{true};
constexpr Lifecycle kVst3Lifecycle{true};

}  // namespace core
