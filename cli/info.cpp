// velmaris info: what the plug-in says about itself through the record and
// the dispatcher, as text or as JSON.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "failure.h"
#include "output_file.h"
#include "plugin.h"
#include "plugin_search.h"
#include "presets.h"
#include "text.h"

namespace cli {

namespace {

// The capability strings hosts commonly ask about.
const char* const kCanDoQuestions[] = {
    "plugAsChannelInsert",
    "plugAsSend",
    "x2in2out",
    "1in1out",
    "1in2out",
    "2in1out",
    "2in2out",
    "2in4out",
    "4in2out",
    "4in4out",
    "mixDryWet",
    "bypass",
    "receiveVstEvents",
    "receiveVstMidiEvent",
    "receiveVstTimeInfo",
    "sendVstEvents",
    "sendVstMidiEvent",
    "offline",
    "noRealTime",
    "midiProgramNames",
};

// Pairs one bit of the plug-in's flags word with the name printed for it. Both output formats walk
// the table in order, so its order is the printed order, and a set bit with no entry shows only in
// the raw number.
struct FlagName {
    vst::Int32 bit;
    const char* name;
};
const FlagName kFlagNames[] = {
    {vst::effFlagsHasEditor, "hasEditor"},
    {vst::effFlagsCanReplacing, "canReplacing"},
    {vst::effFlagsProgramChunks, "programChunks"},
    {vst::effFlagsIsSynth, "isSynth"},
    {vst::effFlagsNoSoundInStop, "noSoundInStop"},
    {vst::effFlagsCanDoubleReplacing, "canDoubleReplacing"},
};

// The category number is the index into the table, so entries must keep their places: 2 gives
// "synth", while 12 or a negative number gives "other".
const char* categoryName(long category) {
    static const char* const names[] = {"unknown",         "effect",          "synth",
                                        "analysis",        "mastering",       "spatializer",
                                        "room effect",     "surround effect", "restoration",
                                        "offline process", "shell",           "generator"};
    return category >= 0 && category < static_cast<long>(std::size(names)) ? names[category]
                                                                           : "other";
}

// The sign alone decides the word, and zero means the plug-in gave no opinion. The text report
// prints the raw number beside it, since plug-ins may answer with other values than 1 and -1.
const char* canDoAnswer(long answer) {
    return answer > 0 ? "yes" : answer < 0 ? "no" : "don't know";
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// JSON has no NaN or infinity.
std::string jsonNumber(float value) {
    return std::isfinite(value) ? floatText(value) : "null";
}

// Takes the four characters from between the quotes when fourCharText returns a quoted form, and
// gives an empty string for any other form.
std::string uniqueIdChars(vst::Int32 id) {
    const std::string text = fourCharText(id);
    return text[0] == '\'' ? text.substr(1, 4) : "";
}

}  // namespace

// Command-line checks come first, so a bad option fails before the library is loaded. The plug-in
// is then loaded, given its state and settings, questioned, and reported in one of two formats.
// Saving comes last, from the same instance, so the saved file reflects --load-state and --set.
int infoCommand(const Words& words) {
    const Arguments args("info", words,
                         {{"plugin", "load-state", "save-state"}, {"set"}, {"json", "overwrite"}});
    if (!args.positional().empty())
        throw Failure(Exit::usage, "info takes no file names (did you mean render?)");
    // Parsed here but applied only once the instance exists, so a malformed --set is reported
    // without running any plug-in code.
    std::vector<Setting> settings;
    for (const std::string& text : args.all("set")) settings.push_back(parseSetting(text));
    if (args.has("save-state") && writesToStandardOutput(args.value("save-state")))
        throw Failure(Exit::usage,
                      "info prints to standard output, so --save-state needs a file "
                      "(velmaris preset save - writes a preset there)");
    // An early check, so that an output that may not be written is refused before the plug-in is
    // loaded and the report printed.
    if (args.has("save-state")) checkMayWrite(args.value("save-state"), args.flag("overwrite"));

    // Declared before the instance, which is built from it: locals are destroyed in reverse order,
    // so the instance goes first and the library after it.
    const PluginLibrary library(pluginPath(args));
    const PluginInstance plugin(library);
    // The state goes in before the settings, so a --set value wins over the one from the file.
    if (args.has("load-state")) plugin.loadState(args.value("load-state"));
    plugin.apply(settings);

    const host::vst2::Instance& instance = plugin.host();
    const vst::AEffect& effect = plugin.record();
    // These answers are fetched once, ahead of the branch, so both formats print from the same
    // values. The cast to long matches the %ld conversions below.
    const long vendorVersion = static_cast<long>(instance.dispatch(vst::effGetVendorVersion));
    const long vstVersion = static_cast<long>(instance.dispatch(vst::effGetVstVersion));
    const long category = static_cast<long>(instance.dispatch(vst::effGetPlugCategory));
    const long tail = static_cast<long>(instance.dispatch(vst::effGetTailSize));
    const std::string architecture = host::libraryArchitecture(library.path());
    // Unsigned, so an ID with its top bit set prints as a positive number: -1 becomes 4294967295.
    const auto id = static_cast<std::uint32_t>(effect.uniqueID);

    // The JSON is printed piece by piece, so each part must supply its own commas and brackets.
    // Text from the plug-in goes through jsonText, or a quote in a name would end the string
    // early.
    if (args.flag("json")) {
        std::printf("{\n  \"path\": %s,\n  \"architecture\": %s,\n",
                    jsonText(library.path()).c_str(), jsonText(architecture).c_str());
        std::printf("  \"name\": %s,\n  \"vendor\": %s,\n  \"product\": %s,\n",
                    jsonText(instance.text(vst::effGetEffectName)).c_str(),
                    jsonText(instance.text(vst::effGetVendorString)).c_str(),
                    jsonText(instance.text(vst::effGetProductString)).c_str());
        std::printf("  \"vendorVersion\": %ld,\n  \"vstVersion\": %ld,\n", vendorVersion,
                    vstVersion);
        std::printf("  \"category\": %ld,\n  \"categoryName\": %s,\n", category,
                    jsonText(categoryName(category)).c_str());
        std::printf("  \"uniqueId\": %" PRIu32 ",\n  \"uniqueIdText\": %s,\n", id,
                    jsonText(uniqueIdChars(effect.uniqueID)).c_str());
        std::printf(
            "  \"version\": %d,\n  \"inputs\": %d,\n  \"outputs\": %d,\n  \"programs\": %d,\n",
            effect.version, effect.numInputs, effect.numOutputs, effect.numPrograms);
        std::printf("  \"latency\": %d,\n  \"tailSize\": %ld,\n", effect.initialDelay, tail);
        std::printf("  \"flags\": %d,\n  \"flagNames\": [", effect.flags);
        // True until a name is printed, so the comma goes before every name but the first, and no
        // known flag gives an empty list.
        bool first = true;
        for (const FlagName& flag : kFlagNames)
            if (effect.flags & flag.bit) {
                std::printf("%s%s", first ? "" : ", ", jsonText(flag.name).c_str());
                first = false;
            }
        std::printf("],\n  \"programName\": %s,\n",
                    jsonText(instance.text(vst::effGetProgramName)).c_str());
        std::printf("  \"parameters\": [");
        for (int i = 0; i < plugin.parameterCount(); ++i)
            std::printf(
                "%s\n    {\"index\": %d, \"name\": %s, \"label\": %s, \"value\": %s, \"display\": "
                "%s}",
                i ? "," : "", i, jsonText(plugin.parameterName(i)).c_str(),
                jsonText(plugin.parameterLabel(i)).c_str(), jsonNumber(plugin.parameter(i)).c_str(),
                jsonText(plugin.parameterDisplay(i)).c_str());
        // With parameters, the closing bracket goes on its own line; without, it follows the
        // opening one directly, giving [].
        std::printf("%s],\n  \"canDo\": {", plugin.parameterCount() ? "\n  " : "");
        first = true;
        for (const char* question : kCanDoQuestions) {
            // The question travels in the dispatcher's pointer argument, which isn't const, hence
            // the cast. JSON keeps the raw answer, where the text report adds a word.
            const long answer = static_cast<long>(
                instance.dispatch(vst::effCanDo, 0, 0, const_cast<char*>(question)));
            std::printf("%s\n    %s: %ld", first ? "" : ",", jsonText(question).c_str(), answer);
            first = false;
        }
        std::printf("\n  }\n}\n");
    } else {
        std::printf("plug-in         %s (%s)\n", library.path().c_str(), architecture.c_str());
        std::printf("name            %s\n", instance.text(vst::effGetEffectName).c_str());
        std::printf("vendor          %s\n", instance.text(vst::effGetVendorString).c_str());
        std::printf("product         %s\n", instance.text(vst::effGetProductString).c_str());
        std::printf("vendor version  %ld\n", vendorVersion);
        std::printf("VST version     %ld\n", vstVersion);
        std::printf("category        %ld (%s)\n", category, categoryName(category));
        std::printf("unique ID       %s = %" PRIu32 " (0x%08" PRIX32 ")\n",
                    fourCharText(effect.uniqueID).c_str(), id, id);
        std::printf("inputs          %d\noutputs         %d\n", effect.numInputs,
                    effect.numOutputs);
        // A plug-in without a program list still has the one program name
        // the host shows and sets.
        if (effect.numPrograms > 0)
            std::printf("programs        %d, current program \"%s\"\n", effect.numPrograms,
                        instance.text(vst::effGetProgramName).c_str());
        else
            std::printf("programs        none (no program list), program name \"%s\"\n",
                        instance.text(vst::effGetProgramName).c_str());
        std::printf("latency         %s, tail %ld\n", counted(effect.initialDelay, "frame").c_str(),
                    tail);
        std::printf("flags           0x%X", static_cast<unsigned>(effect.flags));
        // Starts as the colon after the hex number and turns into a comma once a name is printed.
        // With no known flag set, the number stands alone.
        const char* separator = ": ";
        for (const FlagName& flag : kFlagNames)
            if (effect.flags & flag.bit) {
                std::printf("%s%s", separator, flag.name);
                separator = ", ";
            }
        // The leading newline ends the flags line, which was left open for the names.
        std::printf("\nparameters      %d\n", plugin.parameterCount());
        // Written with fputs, not as a printf format, so a percent sign in a parameter's name or
        // display is printed literally.
        std::fputs(plugin.parameterLines().c_str(), stdout);
        std::printf("can do\n");
        for (const char* question : kCanDoQuestions) {
            const long answer = static_cast<long>(
                instance.dispatch(vst::effCanDo, 0, 0, const_cast<char*>(question)));
            std::printf("  %-22s %s (%ld)\n", question, canDoAnswer(answer), answer);
        }
    }
    if (args.has("save-state")) plugin.saveState(args.value("save-state"), args.flag("overwrite"));
    return static_cast<int>(Exit::ok);
}

}  // namespace cli
