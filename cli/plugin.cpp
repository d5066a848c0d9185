/*
 * Hosts a VST 2 plug-in for the command line: loads its library, finds and sets parameters,
 * restores and saves its state, and runs audio through it block by block. PluginLibrary loads the
 * file and PluginInstance opens an effect from it. Settings and presets then reach the effect
 * through that instance, and start() and stop() bracket the rendering. BlockRenderer turns
 * interleaved doubles into one buffer per channel for the plug-in and back again. Problems found
 * here are thrown as Failure with an exit code that tells bad usage, a bad input file, a failed
 * load and a refusing plug-in apart.
 */
#include "plugin.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "failure.h"
#include "output_file.h"
#include "presets.h"
#include "text.h"

namespace cli {

// Splits at the first '=', so "gain=0.5" gives the name gain and the value 0.5. The name may not
// be empty, and whether the plug-in has it is only settled later, in apply(). `option` serves the
// error messages alone.
Setting parseSetting(const std::string& text, const std::string& option) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw Failure(Exit::usage, option + " needs NAME=VALUE, got '" + text + "'");
    Setting setting;
    setting.name = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(value.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end test refuses "0.5x". An empty
    // value needs its own test because there the end pointer is already at the terminator. "inf"
    // and "nan" parse without ERANGE and are caught by isfinite.
    if (value.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(number))
        throw Failure(Exit::usage,
                      option + " " + setting.name + ": '" + value + "' is not a number");
    // Both ends are allowed. The test runs on the double, before narrowing, so 1.00000001 is
    // refused although it would round to 1.0f.
    if (number < 0.0 || number > 1.0)
        throw Failure(Exit::usage, option + " " + setting.name + ": " + value +
                                       " is outside 0..1, the range of VST parameters");
    setting.value = static_cast<float>(number);
    return setting;
}

Precision parsePrecision(const std::string& text) {
    if (text == "single") return Precision::float32;
    if (text == "double") return Precision::float64;
    throw Failure(Exit::usage, "--precision takes single or double, not '" + text + "'");
}

// A library that cannot be loaded ends as Failure(pluginLoad). When the file proves to be built
// for another architecture, that replaces the loader's own message, which is kept if the
// architecture comes back empty or equal to the host's.
PluginLibrary::PluginLibrary(const std::string& path) {
    if (path.empty()) throw Failure(Exit::pluginLoad, "no plug-in given (use --plugin PATH)");
    try {
        loaded = std::make_unique<host::vst2::Library>(path);
    } catch (const host::vst2::LoadError& error) {
        std::string reason = error.what();
        const std::string architecture = host::libraryArchitecture(path);
        if (!architecture.empty() && architecture != host::hostArchitecture()) {
            reason = path + " is a " + architecture + " plug-in; this velmaris is " +
                     host::hostArchitecture();
            if (architecture == "32-bit i386") reason += ": use the 32-bit velmaris to run it";
            if (architecture == "64-bit x86-64") reason += ": use the 64-bit velmaris to run it";
        }
        throw Failure(Exit::pluginLoad, reason);
    }
}

// The two handlers keep a plug-in that refuses to run and one that cannot be loaded apart, as
// different exit codes.
PluginInstance::PluginInstance(const PluginLibrary& library) : from(library) {
    try {
        instance =
            std::make_unique<host::vst2::Instance>(library.library(), host::vst2::dawCallback);
    } catch (const host::vst2::RefusedError& error) {
        throw Failure(Exit::pluginRefused, error.what());
    } catch (const host::vst2::LoadError& error) {
        throw Failure(Exit::pluginLoad, error.what());
    }
    // effOpen has to reach a VST 2 effect before it is asked for names, state or audio, so it is
    // sent here, where no caller can forget it.
    instance->dispatch(vst::effOpen);
}

// Takes the first non-empty answer of effect name, product string and the library's file name, so
// that messages still have something to call a plug-in that reports no name.
std::string PluginInstance::displayName() const {
    std::string name = instance->text(vst::effGetEffectName);
    if (name.empty()) name = instance->text(vst::effGetProductString);
    if (name.empty()) name = baseName(from.path());
    return name;
}

std::string PluginInstance::parameterName(int index) const {
    return instance->text(vst::effGetParamName, index);
}
std::string PluginInstance::parameterLabel(int index) const {
    return instance->text(vst::effGetParamLabel, index);
}
std::string PluginInstance::parameterDisplay(int index) const {
    return instance->text(vst::effGetParamDisplay, index);
}

// Tries an exact name, then one ignoring case, then an index, and returns -1 when all fail. With
// the names "Gain" and "gain", "gain" gives 1 and "GAIN" gives 0. Of duplicate names the first
// wins; the others can be reached by index. A parameter whose name is "2" is preferred to index 2.
int lookUpName(const std::vector<std::string>& names, const std::string& nameOrIndex) {
    const auto count = static_cast<int>(names.size());
    for (int i = 0; i < count; ++i)
        if (names[static_cast<std::size_t>(i)] == nameOrIndex) return i;
    for (int i = 0; i < count; ++i)
        if (lowerCase(names[static_cast<std::size_t>(i)]) == lowerCase(nameOrIndex)) return i;
    // Digits only, so signs and spaces are refused. At most nine digits means at most 999999999,
    // which fits a 32-bit int, so atoi cannot overflow.
    if (!nameOrIndex.empty() && nameOrIndex.find_first_not_of("0123456789") == std::string::npos &&
        nameOrIndex.size() < 10) {
        const int index = std::atoi(nameOrIndex.c_str());
        if (index < count) return index;
    }
    return -1;
}

// As lookUpName, but an unknown name throws a usage error listing what `owner` does have, so a
// result that is returned is a valid index into names.
int findName(const std::vector<std::string>& names, const std::string& nameOrIndex,
             const std::string& owner) {
    if (const int index = lookUpName(names, nameOrIndex); index >= 0) return index;
    const auto count = static_cast<int>(names.size());
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? ", " : "") + names[static_cast<std::size_t>(i)];
    throw Failure(Exit::usage, "unknown parameter '" + nameOrIndex + "'; " + owner +
                                   (count ? " has: " + list + " (or an index from 0 to " +
                                                std::to_string(count - 1) + ")"
                                          : " has no parameters"));
}

// Position in the result equals the parameter's index, which lookUpParameter and findParameter
// rely on. The plug-in is asked again on each call.
std::vector<std::string> PluginInstance::parameterNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < parameterCount(); ++i) names.push_back(parameterName(i));
    return names;
}

int PluginInstance::lookUpParameter(const std::string& nameOrIndex) const {
    return lookUpName(parameterNames(), nameOrIndex);
}

int PluginInstance::findParameter(const std::string& nameOrIndex) const {
    return findName(parameterNames(), nameOrIndex, displayName());
}

// Settings are applied in order, so the last of several for one parameter holds. An unknown name
// throws after the settings before it have already reached the plug-in.
void PluginInstance::apply(const std::vector<Setting>& settings) const {
    for (const Setting& setting : settings)
        instance->setParameter(findParameter(setting.name), setting.value);
}

std::string PluginInstance::parameterLines() const {
    std::string lines;
    for (int i = 0; i < parameterCount(); ++i) {
        const std::string label = parameterLabel(i);
        // The unit follows the displayed value only if there is one, so "-6.0" with the label "dB"
        // shows as "-6.0 dB", and no stray space is added without it.
        const std::string shown = parameterDisplay(i) + (label.empty() ? "" : " " + label);
        char line[256];
        std::snprintf(line, sizeof line, "  %3d  %-10s %-14s (value %s)\n", i,
                      parameterName(i).c_str(), shown.c_str(), floatText(parameter(i)).c_str());
        lines += line;
    }
    return lines;
}

// Nine significant digits are enough for any float to be read back as the same float: 0.1f gives
// "0.100000001".
std::string floatText(float value) {
    // NaN is tested before the sign because it compares false with 0 and would otherwise come out
    // as "-inf".
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// The path, not the content, decides which kind of preset is decoded. The raw bytes are handed
// back too, since loadState() needs their size. Decoding errors become Failure(inputFile) with the
// path in front.
Preset readPresetFile(const std::string& path, std::string& bytes) {
    bytes = readWholeFile(path, "a preset file");
    try {
        return decodePreset(bytes, presetKindForPath(path));
    } catch (const std::invalid_argument& error) {
        throw Failure(Exit::inputFile, path + " is not a valid preset: " + error.what());
    }
}

// Restores the state from a preset file, either as one opaque chunk or as parameter values. The
// checks on the file come before the first change to the plug-in, so a preset refused by them
// leaves its state as it was.
void PluginInstance::loadState(const std::string& path) const {
    std::string bytes;
    const Preset preset = readPresetFile(path, bytes);
    const vst::AEffect& effect = record();
    const bool chunks = hasFlag(vst::effFlagsProgramChunks);
    // A raw file is exempt from the ID comparison; its size is checked further down instead.
    if (preset.kind != PresetKind::raw && preset.pluginId != effect.uniqueID)
        throw Failure(Exit::inputFile, path + " is a preset for plug-in " +
                                           fourCharText(preset.pluginId) + ", not for " +
                                           displayName() + " (" + fourCharText(effect.uniqueID) +
                                           ")");
    if (preset.opaque) {
        if (!chunks)
            throw Failure(Exit::pluginRefused, path + " holds an opaque chunk, but " +
                                                   displayName() +
                                                   " keeps its state as parameter values");
        if (preset.kind == PresetKind::raw) {
            // The size of the plug-in's present whole-bank chunk is the measure for a raw file. If
            // the plug-in reports 0 bytes there is nothing to compare with, and just an empty file
            // is refused.
            const std::size_t expected = instance->chunk(false).size();
            if (bytes.empty() || (expected && bytes.size() != expected))
                throw Failure(Exit::inputFile,
                              path + " holds " +
                                  counted(static_cast<long long>(bytes.size()), "byte") +
                                  "; the state of " + displayName() + " is " +
                                  counted(static_cast<long long>(expected), "byte"));
        }
        // The flag is true for a single program. Bank and raw files are set as the whole bank,
        // matching how stateFileBytes() fetches them.
        instance->setChunk(preset.chunk, preset.kind == PresetKind::program);
        if (preset.kind == PresetKind::program && !preset.programName.empty()) {
            // A copy, because the preset is const and the call takes a writable pointer; it is
            // also cut to the length VST 2 allows for program names.
            std::string name = preset.programName.substr(0, vst::kVstMaxProgNameLen);
            instance->dispatch(vst::effSetProgramName, 0, 0, name.data());
        }
        return;
    }
    // Every program is checked before any is restored, so a wrong count in the last one cannot
    // leave the bank half loaded.
    for (const ProgramValues& program : preset.programs)
        if (program.parameters.size() != static_cast<std::size_t>(effect.numParams))
            throw Failure(
                Exit::inputFile,
                path + " holds " +
                    counted(static_cast<long long>(program.parameters.size()), "parameter value") +
                    "; " + displayName() + " has " + counted(effect.numParams, "parameter"));
    // Writes into whichever program is selected at the time, so for a bank effSetProgram must come
    // first.
    auto restore = [&](const ProgramValues& program) {
        for (std::size_t i = 0; i < program.parameters.size(); ++i)
            instance->setParameter(static_cast<vst::Int32>(i), program.parameters[i]);
        std::string name = program.name.substr(0, vst::kVstMaxProgNameLen);
        instance->dispatch(vst::effSetProgramName, 0, 0, name.data());
    };
    // With a single-program preset, or a plug-in with no more than one program, the first program
    // goes into the current one without any switching.
    if (preset.kind == PresetKind::program || effect.numPrograms <= 1) {
        if (!preset.programs.empty()) restore(preset.programs.front());
        return;
    }
    // The smaller count rules: a bank of 16 loaded into a plug-in with 8 programs restores the
    // first 8, and a bank of 4 leaves the last 4 alone.
    const std::size_t count =
        std::min(preset.programs.size(), static_cast<std::size_t>(effect.numPrograms));
    for (std::size_t i = 0; i < count; ++i) {
        instance->dispatch(vst::effSetProgram, 0, static_cast<vst::IntPtr>(i));
        restore(preset.programs[i]);
    }
    // Comes after the loop, which leaves the last restored program selected.
    instance->dispatch(vst::effSetProgram, 0, preset.currentProgram);
}

// Builds the file's bytes in memory, with the kind taken from the path. A plug-in with the chunk
// flag is saved as an opaque chunk, any other as the values of one program or of all of them. For
// a bank of values it switches programs in the plug-in for a while, although the method is const.
std::string PluginInstance::stateFileBytes(const std::string& path) const {
    const vst::AEffect& effect = record();
    Preset preset;
    preset.kind = presetKindForPath(path);
    preset.pluginId = effect.uniqueID;
    preset.pluginVersion = effect.version;
    preset.parameterCount = effect.numParams;
    preset.opaque = hasFlag(vst::effFlagsProgramChunks);
    if (preset.kind == PresetKind::raw && !preset.opaque)
        throw Failure(Exit::pluginRefused,
                      displayName() + " keeps no state chunk; save an .fxp or .fxb preset instead");
    if (preset.opaque) {
        preset.chunk = instance->chunk(preset.kind == PresetKind::program);
        preset.programName = instance->text(vst::effGetProgramName);
        return encodePreset(preset);
    }
    // Reads the name and values of the selected program, so the loop below has to select each one
    // before calling it.
    auto current = [&] {
        ProgramValues program;
        program.name = instance->text(vst::effGetProgramName);
        for (int i = 0; i < effect.numParams; ++i) program.parameters.push_back(parameter(i));
        return program;
    };
    if (preset.kind == PresetKind::program || effect.numPrograms <= 1) {
        preset.programs.push_back(current());
        return encodePreset(preset);
    }
    // Remembered before the loop changes it: it is stored in the preset and selected again at the
    // end, so that saving does not move the user to another program.
    const auto selected = static_cast<vst::Int32>(instance->dispatch(vst::effGetProgram));
    preset.currentProgram = selected;
    for (int i = 0; i < effect.numPrograms; ++i) {
        instance->dispatch(vst::effSetProgram, 0, i);
        preset.programs.push_back(current());
    }
    instance->dispatch(vst::effSetProgram, 0, selected);
    return encodePreset(preset);
}

// The bytes are complete before writing begins, so a plug-in that cannot be saved leaves an
// existing file untouched.
void PluginInstance::saveState(const std::string& path, bool overwrite) const {
    writeFileAtomically(path, stateFileBytes(path), overwrite);
}

// Rate, block size and precision are set before resume(), as VST 2 expects them to change only
// while processing is off. The precision is not compared with that of the BlockRenderer, so the
// caller must give both the same.
void PluginInstance::start(float sampleRate, int blockFrames, Precision precision) const {
    host::vst2::hostSettings().sampleRate = sampleRate;
    host::vst2::hostSettings().blockSize = blockFrames;
    instance->setSampleRate(sampleRate);
    instance->setBlockSize(blockFrames);
    instance->dispatch(vst::effSetProcessPrecision, 0,
                       precision == Precision::float64 ? vst::kVstProcessPrecision64
                                                       : vst::kVstProcessPrecision32);
    instance->resume();
    instance->dispatch(vst::effStartProcess);
}

// Undoes start() in reverse order: processing is stopped before the effect is suspended.
void PluginInstance::stop() const {
    instance->dispatch(vst::effStopProcess);
    instance->suspend();
}

// Refuses a plug-in that cannot render this file before any buffer is made. blockFrames sizes the
// buffers and is therefore the most frames one process() call may carry.
BlockRenderer::BlockRenderer(const PluginInstance& instance, Precision samplePrecision,
                             int blockFrames, int channelsInFile)
    : plugin(instance),
      precision(samplePrecision),
      fileChannels(channelsInFile),
      inputs(instance.record().numInputs),
      outputs(instance.record().numOutputs) {
    const std::string name = plugin.displayName();
    if (precision == Precision::float32 && !plugin.hasFlag(vst::effFlagsCanReplacing))
        throw Failure(Exit::pluginRefused,
                      name + " does not process 32-bit samples (processReplacing)");
    if (precision == Precision::float64 && !plugin.hasFlag(vst::effFlagsCanDoubleReplacing))
        throw Failure(Exit::pluginRefused,
                      name +
                          " does not process 64-bit samples (processDoubleReplacing); "
                          "use --precision single");
    if (outputs < 1) throw Failure(Exit::pluginRefused, name + " has no audio outputs");
    if (inputs == 0)
        throw Failure(Exit::pluginRefused,
                      name + " has no audio inputs (an instrument?): velmaris renders effects");
    if (inputs < 0 || outputs > 64 || inputs > 64)
        throw Failure(Exit::pluginRefused, name + " declares an implausible number of channels");
    // Extra inputs are fine, but no file channel may be dropped: a stereo file is refused by a
    // plug-in with one input, while a mono file suits it.
    if (inputs > 0 && inputs < fileChannels)
        throw Failure(Exit::pluginRefused, name + " has " + std::to_string(inputs) + " input" +
                                               (inputs == 1 ? "" : "s") + " and the file has " +
                                               std::to_string(fileChannels) + " channels");
    const auto frames = static_cast<std::size_t>(blockFrames);
    // Planar buffers, at least one of each so the pointer arrays are never empty.
    const int inputBuffers = inputs > 0 ? inputs : 1;
    // Only the buffers of the chosen precision are made. The pointers are taken once the vectors
    // have their final size; resizing a buffer later would leave its pointer dangling.
    if (precision == Precision::float32) {
        floatIn.assign(static_cast<std::size_t>(inputBuffers), std::vector<float>(frames));
        floatOut.assign(static_cast<std::size_t>(outputs), std::vector<float>(frames));
        for (auto& buffer : floatIn) floatInPointers.push_back(buffer.data());
        for (auto& buffer : floatOut) floatOutPointers.push_back(buffer.data());
    } else {
        doubleIn.assign(static_cast<std::size_t>(inputBuffers), std::vector<double>(frames));
        doubleOut.assign(static_cast<std::size_t>(outputs), std::vector<double>(frames));
        for (auto& buffer : doubleIn) doubleInPointers.push_back(buffer.data());
        for (auto& buffer : doubleOut) doubleOutPointers.push_back(buffer.data());
    }
}

// Sets each automated parameter to its value at the given time, in list order, so a later entry
// for the same parameter overrides an earlier one.
void automate(const PluginInstance& plugin, const std::vector<Automation>& automations,
              double seconds) {
    for (const Automation& automation : automations)
        plugin.host().setParameter(automation.parameter, automation.valueAt(seconds));
}

// Uses the same buffers and entry point as process(), since the constructor has checked support
// for the chosen precision alone.
void BlockRenderer::holdSettings() {
    // The plug-in ramps from where its last call ended to the values it
    // finds at the start of a call: a call of no frames makes the current
    // values that start.
    if (precision == Precision::float32)
        plugin.host().processReplacing(floatInPointers.data(), floatOutPointers.data(), 0);
    else
        plugin.host().processDoubleReplacing(doubleInPointers.data(), doubleOutPointers.data(), 0);
}

// `in` holds frames times fileChannels samples and `out` needs room for frames times the plug-in's
// outputs, both interleaved. The two channel counts may differ. frames may not exceed the
// constructor's blockFrames, as the buffers are not grown here.
void BlockRenderer::process(const double* in, std::size_t frames, double* out) {
    const auto count = static_cast<vst::Int32>(frames);
    const auto channels = static_cast<std::size_t>(fileChannels);
    // Input i takes file channel i; a mono file feeds the first two inputs.
    auto sourceChannel = [&](int input) -> int {
        if (input < fileChannels) return input;
        // A mono file with four inputs gives sources 0, 0, -1 and -1; -1 means the input is filled
        // with silence.
        if (fileChannels == 1 && input == 1) return 0;
        return -1;
    };
    if (precision == Precision::float32) {
        // Takes one channel out of the interleaved input: for a stereo file, frame 3 of channel 1
        // is in[3 * 2 + 1], that is in[7].
        for (int i = 0; i < inputs; ++i) {
            const int source = sourceChannel(i);
            float* buffer = floatInPointers[static_cast<std::size_t>(i)];
            for (std::size_t k = 0; k < frames; ++k)
                buffer[k] =
                    source < 0
                        ? 0.0f
                        : static_cast<float>(in[k * channels + static_cast<std::size_t>(source)]);
        }
        plugin.host().processReplacing(floatInPointers.data(), floatOutPointers.data(), count);
        // Interleaves by the number of outputs, not by the file's channels: with one file channel
        // and two outputs, frame 3 of output 1 lands in out[7].
        for (int o = 0; o < outputs; ++o)
            for (std::size_t k = 0; k < frames; ++k)
                out[k * static_cast<std::size_t>(outputs) + static_cast<std::size_t>(o)] =
                    floatOutPointers[static_cast<std::size_t>(o)][k];
    } else {
        // The same steps as above without narrowing to float, so the samples reach the plug-in as
        // they were given.
        for (int i = 0; i < inputs; ++i) {
            const int source = sourceChannel(i);
            double* buffer = doubleInPointers[static_cast<std::size_t>(i)];
            for (std::size_t k = 0; k < frames; ++k)
                buffer[k] = source < 0 ? 0.0 : in[k * channels + static_cast<std::size_t>(source)];
        }
        plugin.host().processDoubleReplacing(doubleInPointers.data(), doubleOutPointers.data(),
                                             count);
        for (int o = 0; o < outputs; ++o)
            for (std::size_t k = 0; k < frames; ++k)
                out[k * static_cast<std::size_t>(outputs) + static_cast<std::size_t>(o)] =
                    doubleOutPointers[static_cast<std::size_t>(o)][k];
    }
}

}  // namespace cli
