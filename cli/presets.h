// Preset files as users exchange them between hosts: the program file
// (.fxp) and the bank file (.fxb), each either with an opaque chunk or with a
// list of parameter values, and a raw chunk file holding only the
// plug-in's own bytes. Headers are big-endian, whatever the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

enum class PresetKind { program, bank, raw };

// .fxp is a program, .fxb a bank, anything else a raw chunk.
PresetKind presetKindForPath(const std::string& path);

struct ProgramValues {
    std::string name;
    std::vector<float> parameters;
};

struct Preset {
    PresetKind kind = PresetKind::raw;
    std::int32_t pluginId = 0;       // the plug-in's unique ID
    std::int32_t pluginVersion = 0;  // its version field
    std::int32_t parameterCount = 0;
    bool opaque = true;                   // a chunk, not a list of parameter values
    std::string chunk;                    // opaque presets and raw files
    std::string programName;              // opaque programs
    std::vector<ProgramValues> programs;  // parameter lists: one for .fxp, all for .fxb
    std::int32_t currentProgram = 0;      // banks
};

// The file's bytes.
std::string encodePreset(const Preset& preset);
// Throws std::invalid_argument with what is wrong. A file that does not
// start with the 'CcnK' magic is read as a raw chunk when kind is raw.
Preset decodePreset(const std::string& bytes, PresetKind kind);

// "'velm'" for printable codes, else hexadecimal.
std::string fourCharText(std::int32_t code);

}  // namespace cli
