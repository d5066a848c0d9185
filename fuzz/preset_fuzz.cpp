// libFuzzer target: the preset file reader on any bytes, as each kind of
// file. A file it accepts must come back the same through the writer.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "presets.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const cli::PresetKind kind :
         {cli::PresetKind::program, cli::PresetKind::bank, cli::PresetKind::raw}) {
        cli::Preset preset;
        try {
            preset = cli::decodePreset(bytes, kind);
        } catch (const std::invalid_argument&) {
            continue;
        }
        const cli::Preset again = cli::decodePreset(cli::encodePreset(preset), kind);
        check(again.kind == preset.kind && again.opaque == preset.opaque &&
              again.pluginId == preset.pluginId && again.chunk == preset.chunk &&
              again.programs.size() == preset.programs.size());
        for (std::size_t i = 0; i < preset.programs.size(); ++i)
            check(again.programs[i].parameters == preset.programs[i].parameters);
    }
    return 0;
}
