// The edition's two class ids. Hosts derive them from the VST 2 identity to
// find the replacement of a VST 2 effect: three letters, the unique id, then
// the effect name's first 9 bytes in lower case, zero-padded.
#pragma once

#include "identity.h"
#include "vst3.h"

namespace vst3layer {

constexpr vst3::Id derivedClassId(char a, char b, char c) {
    unsigned char bytes[16] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                               static_cast<unsigned char>(c)};
    for (int k = 0; k < 4; ++k)
        bytes[3 + k] = static_cast<unsigned char>(core::kUniqueId >> (24 - 8 * k));
    bool ended = false;
    for (int k = 0; k < 9; ++k) {
        const char letter = ended ? '\0' : core::kEffectName[k];
        ended = ended || letter == '\0';
        bytes[7 + k] = static_cast<unsigned char>(
            letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    }
    vst3::uint32 words[4] = {};
    for (int k = 0; k < 16; ++k) words[k / 4] = words[k / 4] << 8 | bytes[k];
    return vst3::makeId(words[0], words[1], words[2], words[3]);
}

constexpr vst3::Id kProcessorId = derivedClassId('V', 'S', 'T');
constexpr vst3::Id kControllerId = derivedClassId('V', 'S', 'E');

}  // namespace vst3layer
