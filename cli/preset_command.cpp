// velmaris preset: save a preset from settings, or show what a preset file
// holds, without the rest of info.
#include <cstdio>

#include "arguments.h"
#include "commands.h"
#include "failure.h"
#include "output_file.h"
#include "plugin.h"
#include "plugin_search.h"
#include "presets.h"

namespace cli {

namespace {

// Serves both showPreset and savePreset, so the two word a kind alike.
const char* kindText(PresetKind kind) {
    switch (kind) {
        case PresetKind::program: return "program";
        case PresetKind::bank: return "bank";
        case PresetKind::raw: return "raw state chunk";
    }
    // Reached only by a value outside the three enumerators; the function must still return a
    // string then.
    return "preset";
}

// Prints what the file itself says, which needs no plug-in, and then the parameters as a plug-in
// reports them after loading it. When no plug-in is found by default, or the IDs differ, the
// second half is left out and the result is still Exit::ok.
int showPreset(const Arguments& args, const std::string& path) {
    std::string bytes;
    const Preset preset = readPresetFile(path, bytes);
    std::printf("%s: %s", path.c_str(), kindText(preset.kind));
    // A raw file has no header, so there is no ID, version or program to print, and its size is
    // that of the whole file.
    if (preset.kind == PresetKind::raw) {
        std::printf(", %zu bytes\n", bytes.size());
    } else {
        std::printf(" of %s for plug-in %s, its version %d\n",
                    preset.opaque ? "an opaque chunk" : "parameter values",
                    fourCharText(preset.pluginId).c_str(), preset.pluginVersion);
        if (preset.opaque) {
            std::printf("chunk           %zu bytes\n", preset.chunk.size());
            if (preset.kind == PresetKind::program)
                std::printf("program         \"%s\"\n", preset.programName.c_str());
        }
        if (preset.kind == PresetKind::bank)
            std::printf("current program %d\n", preset.currentProgram);
        // The padded index makes the label 16 characters wide (8 + 7 + 1), as wide as those above,
        // so the values line up.
        for (std::size_t p = 0; p < preset.programs.size(); ++p) {
            std::printf("program %-7zu \"%s\":", p, preset.programs[p].name.c_str());
            for (float value : preset.programs[p].parameters)
                std::printf(" %s", floatText(value).c_str());
            std::printf("\n");
        }
    }
    // As the plug-in reads it, when there is one to ask.
    std::string pluginFile;
    // Only the search is covered: a plug-in that is found but does not load still fails the
    // command.
    try {
        pluginFile = pluginPath(args);
    } catch (const Failure& failure) {
        if (args.has("plugin")) throw;
        std::fprintf(stderr, "velmaris: no plug-in to read it with: %s\n", failure.what());
        return static_cast<int>(Exit::ok);
    }
    const PluginLibrary library(pluginFile);
    const PluginInstance plugin(library);
    // The IDs are compared before loadState, which throws for a foreign file, so that a mismatch
    // is reported as a finding. A raw chunk carries no ID and goes to the plug-in unchecked.
    if (preset.kind != PresetKind::raw && preset.pluginId != plugin.record().uniqueID) {
        std::printf("not for %s (%s)\n", plugin.displayName().c_str(),
                    fourCharText(plugin.record().uniqueID).c_str());
        return static_cast<int>(Exit::ok);
    }
    plugin.loadState(path);
    std::printf("as %s reads it:\n%s", plugin.displayName().c_str(),
                plugin.parameterLines().c_str());
    return static_cast<int>(Exit::ok);
}

int savePreset(const Arguments& args, const std::string& path) {
    std::vector<Setting> settings;
    for (const std::string& text : args.all("set")) settings.push_back(parseSetting(text));
    const bool overwrite = args.flag("overwrite");
    checkMayWrite(path, overwrite);
    const PluginLibrary library(pluginPath(args));
    const PluginInstance plugin(library);
    // State goes in before the settings: loaded afterwards, it would replace the values given with
    // --set.
    if (args.has("load-state")) plugin.loadState(args.value("load-state"));
    plugin.apply(settings);
    plugin.saveState(path, overwrite);
    if (!args.flag("quiet"))
        std::fprintf(writesToStandardOutput(path) ? stderr : stdout, "%s: %s of %s\n%s",
                     path.c_str(), kindText(presetKindForPath(path)), plugin.displayName().c_str(),
                     plugin.parameterLines().c_str());
    return static_cast<int>(Exit::ok);
}

}  // namespace

int presetCommand(const Words& words) {
    const std::string action = words.empty() ? "" : words[0];
    // With no words the range stays empty, since begin() + 1 would lie past end(); the empty
    // action then reaches the usage failure at the bottom.
    const Words rest(words.begin() + (words.empty() ? 0 : 1), words.end());
    if (action == "show") {
        const Arguments args("preset show", rest, {{"plugin"}, {}, {}});
        if (args.positional().size() != 1)
            throw Failure(Exit::usage, "preset show needs one preset file");
        return showPreset(args, args.positional()[0]);
    }
    if (action == "save") {
        const Arguments args("preset save", rest,
                             {{"plugin", "load-state"}, {"set"}, {"overwrite", "quiet"}});
        if (args.positional().size() != 1)
            throw Failure(Exit::usage, "preset save needs one file to write");
        return savePreset(args, args.positional()[0]);
    }
    throw Failure(Exit::usage, "preset takes save FILE or show FILE (see velmaris --help)");
}

}  // namespace cli
