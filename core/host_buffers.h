// What a host hands a process call, decided once for every format: which
// buffer sets the instance can filter, what the outputs hold when it
// cannot, and how a count of frames wider than the engine's runs.
#pragma once

#include <cstdint>
#include <type_traits>

#include "identity.h"

namespace core {

// A host's channel array is usable stereo when it is there, names at least
// kChannels channels and has the first two (left, right): the instance
// filters those and leaves any further ones alone. Each format answers a
// set that is not usable its own way (an error, silence, nothing done).
template <typename Sample, typename Count>
constexpr bool isUsableStereo(Sample* const* channels, Count count) noexcept {
    static_assert(std::is_integral_v<Count>);
    return channels && count >= Count{kChannels} && channels[0] && channels[1];
}

// Silence in the first kChannels channels that exist of a host's outputs,
// for a call the instance cannot filter: an output left as it was would
// play the previous block again.
template <typename Sample, typename Count>
void silence(Sample* const* channels, Count count, std::int32_t frames) noexcept {
    if (!channels) return;
    for (Count c = 0; c < count && c < Count{kChannels}; ++c)
        if (channels[c])
            for (std::int32_t k = 0; k < frames; ++k) channels[c][k] = Sample{0};
}

// The engine's count of frames is a signed 32-bit one.
constexpr std::int32_t kMaxFramesPerCall = INT32_MAX;

// A host's count of frames of any unsigned width as engine calls, in order:
// part(first frame, frames) for parts of at most kMaxFramesPerCall frames,
// each the same as a host's call of that size there. A count of 0 is one
// empty part, which still prepares the values.
template <typename Count, typename Part>
void inParts(Count frames, Part&& part) noexcept {
    static_assert(std::is_unsigned_v<Count>);
    constexpr auto kMost = static_cast<Count>(kMaxFramesPerCall);
    // Nearly every call is one part: straight through, no loop state kept
    // across it.
    if (frames <= kMost) {
        part(Count{0}, static_cast<std::int32_t>(frames));
        return;
    }
    Count first = 0;
    do {
        const Count count = frames - first < kMost ? frames - first : kMost;
        part(first, static_cast<std::int32_t>(count));
        first += count;
    } while (first < frames);
}

}  // namespace core
