// Who the plug-in is, for every format: the names hosts show, the version
// and the identifiers they file it under.
#pragma once

#include <cstdint>

#include "velmaris_version.h"

namespace core {

constexpr const char* kEffectName = "Velmaris";
constexpr const char* kVendorName = "quillmoth";
constexpr const char* kProductName = "quillmoth Velmaris";
constexpr const char* kDescription =
    "A resonant state-variable filter per channel whose output is the low-pass state minus the "
    "sine of half the band-pass state.";
// The project's version (project(VERSION)), and as hosts show a vendor
// version: 1.2.3 is 1230.
constexpr const char* kVersion = VELMARIS_VERSION;
constexpr std::int32_t kVendorVersion = VELMARIS_VENDOR_VERSION;
// 'velm', the first character in the most significant byte.
constexpr std::uint32_t kUniqueId = (std::uint32_t{'v'} << 24) | (std::uint32_t{'e'} << 16) |
                                    (std::uint32_t{'l'} << 8) | std::uint32_t{'m'};
// The URI of formats that name a plug-in by one (LV2).
constexpr const char* kUri = "urn:quillmoth:velmaris";

constexpr int kChannels = 2;  // stereo in, stereo out

}  // namespace core
