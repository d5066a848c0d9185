// The LV2 edition's ports, for the plug-in and for the generator of its
// description (velmaris.ttl): the four audio ports, then a control port per
// parameter of the core's table, in its order.
#pragma once

#include <cstdint>

#include "parameters.h"

namespace lv2port {

enum AudioPort : std::uint32_t { kInL, kInR, kOutL, kOutR };

struct Audio {
    AudioPort index;
    bool input;
    const char* symbol;
    const char* name;
};

inline constexpr Audio kAudioPorts[] = {
    {kInL, true, "in_l", "In L"},
    {kInR, true, "in_r", "In R"},
    {kOutL, false, "out_l", "Out L"},
    {kOutR, false, "out_r", "Out R"},
};

// The control port of parameter index is kFirstControl + index.
constexpr std::uint32_t kFirstControl = 4;
constexpr std::uint32_t kPortCount = kFirstControl + core::kParameterCount;

}  // namespace lv2port
