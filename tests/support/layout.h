// How a host hands a stereo call its buffers: outputs of their own, the
// outputs in the inputs' places, or each output in the other channel's
// input (which a plug-in that reads a channel after writing the other gets
// wrong).
#pragma once

#include <array>

namespace support {

enum class Layout { separate, inPlace, crossed };

// For messages.
inline const char* layoutName(Layout layout) {
    switch (layout) {
        case Layout::separate: return "separate";
        case Layout::inPlace: return "in place";
        case Layout::crossed: return "crossed in place";
    }
    return "?";
}

// For the names of parameterised tests.
inline const char* layoutTestName(Layout layout) {
    switch (layout) {
        case Layout::separate: return "SeparateBuffers";
        case Layout::inPlace: return "InPlace";
        case Layout::crossed: return "CrossedInPlace";
    }
    return "Unknown";
}

// The output channels a call in the layout writes.
template <typename Sample>
std::array<Sample*, 2> outputsIn(Layout layout, Sample* inL, Sample* inR, Sample* outL,
                                 Sample* outR) {
    switch (layout) {
        case Layout::separate: break;
        case Layout::inPlace: return {inL, inR};
        case Layout::crossed: return {inR, inL};
    }
    return {outL, outR};
}

}  // namespace support
