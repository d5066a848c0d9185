// The plug-in as the command-line host sees it: a library, instances made
// from it, parameters found by name, saved state in preset files, and block
// processing at either sample precision. Everything goes through the
// VST 2.4 record, as a DAW does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "automation.h"
#include "presets.h"
#include "vst2_host.h"

namespace cli {

enum class Precision { float32, float64 };  // the processReplacing or processDoubleReplacing path

struct Setting {
    std::string name;  // a parameter's name or index
    float value = 0.0f;
};
// "NAME=VALUE" with VALUE from 0 to 1. Throws Failure(usage) naming the
// option it came from.
Setting parseSetting(const std::string& text, const std::string& option = "--set");
// "single" or "double". Throws Failure(usage).
Precision parsePrecision(const std::string& text);

// A parameter among names (in index order): by exact name, then by name in
// any case, then by index; -1 if none.
int lookUpName(const std::vector<std::string>& names, const std::string& nameOrIndex);
// The same, but throws Failure(usage) listing the names of `owner`'s
// parameters.
int findName(const std::vector<std::string>& names, const std::string& nameOrIndex,
             const std::string& owner);

class PluginLibrary {
public:
    // Throws Failure(pluginLoad) with the reason, naming the architecture
    // when the library was built for another one.
    explicit PluginLibrary(const std::string& path);
    const host::vst2::Library& library() const noexcept { return *loaded; }
    const std::string& path() const noexcept { return loaded->path(); }

private:
    std::unique_ptr<host::vst2::Library> loaded;
};

class PluginInstance {
public:
    // A fresh instance, opened. Throws Failure(pluginRefused) when the entry
    // gives none, Failure(pluginLoad) when what it gives is no VST record.
    explicit PluginInstance(const PluginLibrary& library);

    const vst::AEffect& record() const noexcept { return *instance->effect(); }
    const host::vst2::Instance& host() const noexcept { return *instance; }
    bool hasFlag(vst::Int32 flag) const noexcept { return (record().flags & flag) != 0; }
    // The effect name, else the product string, else the file's name.
    std::string displayName() const;

    int parameterCount() const noexcept { return record().numParams; }
    std::string parameterName(int index) const;
    std::string parameterLabel(int index) const;
    std::string parameterDisplay(int index) const;
    std::vector<std::string> parameterNames() const;
    float parameter(int index) const { return instance->getParameter(index); }
    // By exact name, then by name in any case, then by index; -1 if none.
    int lookUpParameter(const std::string& nameOrIndex) const;
    // The same, but throws Failure(usage) listing the names.
    int findParameter(const std::string& nameOrIndex) const;
    void apply(const std::vector<Setting>& settings) const;
    // "    0  Freq       0.500000       (value 0.5)", a line for each.
    std::string parameterLines() const;

    // Preset or raw chunk file. Throws Failure(inputFile) for a missing,
    // malformed or foreign file, Failure(pluginRefused) when the plug-in
    // cannot take that kind of state.
    void loadState(const std::string& path) const;
    std::string stateFileBytes(const std::string& path) const;  // what saveState writes
    void saveState(const std::string& path, bool overwrite) const;

    // Sample rate, block size and precision, then switched on.
    void start(float sampleRate, int blockFrames, Precision precision) const;
    void stop() const;

private:
    const PluginLibrary& from;
    std::unique_ptr<host::vst2::Instance> instance;
};

// The preset file at path, decoded, and its bytes. Throws Failure(inputFile)
// for a missing or malformed file.
Preset readPresetFile(const std::string& path, std::string& bytes);

// "%.9g", or nan, inf, -inf.
std::string floatText(float value);

// Sets each automated parameter (resolved to its index) to its value at
// `seconds`.
void automate(const PluginInstance& plugin, const std::vector<Automation>& automations,
              double seconds);

// Runs a plug-in over interleaved file frames, block by block, on planar
// buffers of its own. A mono file feeds both of a stereo plug-in's inputs.
class BlockRenderer {
public:
    // Throws Failure(pluginRefused) when the plug-in cannot process at that
    // precision or cannot take the file's channels.
    BlockRenderer(const PluginInstance& plugin, Precision precision, int blockFrames,
                  int fileChannels);
    int outputChannels() const noexcept { return outputs; }
    // After start and the settings, before the first block: the settings
    // then hold from frame 0 instead of gliding from the plug-in's previous
    // values over the first block.
    void holdSettings();
    // frames is at most the block size; out holds frames * outputChannels().
    void process(const double* in, std::size_t frames, double* out);

private:
    const PluginInstance& plugin;
    Precision precision;
    int fileChannels;
    int inputs;
    int outputs;
    std::vector<std::vector<float>> floatIn, floatOut;
    std::vector<std::vector<double>> doubleIn, doubleOut;
    std::vector<float*> floatInPointers, floatOutPointers;
    std::vector<double*> doubleInPointers, doubleOutPointers;
};

}  // namespace cli
