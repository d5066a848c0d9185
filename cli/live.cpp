// velmaris live: Velmaris on a live stereo input as a JACK client, its
// controls played from MIDI. It runs the plug-in core itself, as the VST 2.4
// edition does (its lifecycle, its values kept as given), so that each
// period gives what that edition gives for a host block of the same frames
// cut at the same controller events.
#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "failure.h"
#include "identity.h"
#include "live_client.h"
#include "output_file.h"
#include "plugin.h"
#include "plugin_core.h"
#include "presets.h"
#include "text.h"

namespace cli {

namespace {

// The controllers a new client follows, by parameter index.
constexpr int kDefaultControllers[core::kParameterCount] = {74, 71, 7};
constexpr int kNoController = -1;
constexpr auto kStatusInterval = std::chrono::seconds(1);
// How often the main thread looks for a stop: a signal or a lost server.
constexpr long kWakeNanoseconds = 100 * 1000 * 1000;

// The state file's header fields as the VST 2.4 edition's record gives
// them, so that what live saves is what `velmaris preset save` writes.
constexpr std::int32_t kRecordVersion = 1;
constexpr const char* kProgramName = "Default";

std::vector<std::string> parameterNames() {
    std::vector<std::string> names;
    for (const core::Parameter& parameter : core::kParameters) names.emplace_back(parameter.name);
    return names;
}

int findControl(const std::string& name) {
    return findName(parameterNames(), name, core::kEffectName);
}

// --cc NAME=NUMBER (or NAME=none) over the defaults, --channel N.
MidiMap parseMidiMap(const Arguments& args) {
    int controllerOf[core::kParameterCount];
    for (int i = 0; i < core::kParameterCount; ++i) controllerOf[i] = kDefaultControllers[i];
    for (const std::string& text : args.all("cc")) {
        const auto equals = text.find('=');
        if (equals == std::string::npos || equals == 0)
            throw Failure(Exit::usage, "--cc needs NAME=NUMBER, got '" + text + "'");
        const int index = findControl(text.substr(0, equals));
        const std::string number = text.substr(equals + 1);
        if (number == "none") {
            controllerOf[index] = kNoController;
            continue;
        }
        char* end = nullptr;
        errno = 0;
        const long controller = std::strtol(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || errno == ERANGE || controller < 0 ||
            controller >= kControllers)
            throw Failure(Exit::usage, "--cc " + text.substr(0, equals) +
                                           ": a controller number is from 0 to 119 (or none), "
                                           "not '" +
                                           number + "'");
        controllerOf[index] = static_cast<int>(controller);
    }
    MidiMap map;
    std::memset(map.parameterOf, -1, sizeof map.parameterOf);
    for (int i = 0; i < core::kParameterCount; ++i) {
        const int controller = controllerOf[i];
        if (controller == kNoController) continue;
        if (const int other = map.parameterOf[controller]; other >= 0)
            throw Failure(Exit::usage, "controller " + std::to_string(controller) +
                                           " drives both " + core::kParameters[other].name +
                                           " and " + core::kParameters[i].name +
                                           "; move one with --cc NAME=NUMBER or NAME=none");
        map.parameterOf[controller] = static_cast<std::int8_t>(i);
    }
    map.channel = static_cast<int>(args.number("channel", 0, 1, 16));
    return map;
}

// "A,B": two port names.
std::vector<std::string> portPair(const Arguments& args, const std::string& option) {
    if (!args.has(option)) return {};
    const std::string text = args.value(option);
    const auto comma = text.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == text.size() ||
        text.find(',', comma + 1) != std::string::npos)
        throw Failure(Exit::usage, "--" + option +
                                       " takes two JACK ports, LEFT,RIGHT (as jack_lsp "
                                       "names them), not '" +
                                       text + "'");
    return {text.substr(0, comma), text.substr(comma + 1)};
}

// A state file as velmaris reads them elsewhere: a raw 12-byte state or a
// preset for Velmaris.
void loadState(core::PluginCore& core, const std::string& path) {
    std::string bytes;
    const Preset preset = readPresetFile(path, bytes);
    if (preset.kind != PresetKind::raw &&
        static_cast<std::uint32_t>(preset.pluginId) != core::kUniqueId)
        throw Failure(Exit::inputFile,
                      path + " is a preset for plug-in " + fourCharText(preset.pluginId) +
                          ", not for Velmaris (" +
                          fourCharText(static_cast<std::int32_t>(core::kUniqueId)) + ")");
    if (preset.opaque) {
        if (preset.kind == PresetKind::raw && bytes.size() != core::kStateSize)
            throw Failure(Exit::inputFile,
                          path + " holds " + counted(static_cast<long long>(bytes.size()), "byte") +
                              "; the state of Velmaris is " +
                              counted(static_cast<long long>(core::kStateSize), "byte"));
        if (!core.readState(preset.chunk.data(), static_cast<std::int64_t>(preset.chunk.size())))
            throw Failure(Exit::inputFile, path + " holds no state of Velmaris");
        return;
    }
    if (preset.programs.empty()) return;
    const ProgramValues& program = preset.programs.front();
    if (program.parameters.size() != static_cast<std::size_t>(core::kParameterCount))
        throw Failure(
            Exit::inputFile,
            path + " holds " +
                counted(static_cast<long long>(program.parameters.size()), "parameter value") +
                "; Velmaris has " + counted(core::kParameterCount, "parameter"));
    for (std::int32_t i = 0; i < core::kParameterCount; ++i)
        core.setValue(i, program.parameters[static_cast<std::size_t>(i)]);
}

void saveState(const core::PluginCore& core, const std::string& path, bool overwrite) {
    Preset preset;
    preset.kind = presetKindForPath(path);
    preset.pluginId = static_cast<std::int32_t>(core::kUniqueId);
    preset.pluginVersion = kRecordVersion;
    preset.parameterCount = core::kParameterCount;
    preset.opaque = true;
    unsigned char state[core::kStateSize];
    core.writeState(state);
    preset.chunk.assign(reinterpret_cast<const char*>(state), sizeof state);
    preset.programName = kProgramName;
    writeFileAtomically(path, encodePreset(preset), overwrite);
}

// libjack's own messages say little a user can act on; ours say it.
extern "C" void quietJack(const char*) {}

// SIGINT and SIGTERM, blocked in every thread (JACK's threads inherit the
// mask) and taken by the main thread's wait.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

int liveCommand(const Words& words) {
    const Arguments args("live", words,
                         {{"name", "connect-in", "connect-out", "connect-midi", "load-state",
                           "save-state", "channel"},
                          {"set", "cc"},
                          {"verbose", "overwrite"}});
    if (!args.positional().empty())
        throw Failure(Exit::usage, "live takes no file: '" + args.positional().front() +
                                       "' (see velmaris --help)");
    // The core first: its noise seeds are the first values rand() gives in
    // this process, as in a host's first instance.
    core::PluginCore core(kLiveRules);
    const std::string name = args.value("name", "velmaris");
    if (name.empty() || name.size() > static_cast<std::size_t>(jack_client_name_size() - 1))
        throw Failure(Exit::usage, "--name takes a JACK client name of 1 to " +
                                       std::to_string(jack_client_name_size() - 1) + " characters");
    std::vector<Setting> settings;
    for (const std::string& text : args.all("set")) settings.push_back(parseSetting(text));
    const MidiMap map = parseMidiMap(args);
    const std::vector<std::string> sources = portPair(args, "connect-in");
    const std::vector<std::string> destinations = portPair(args, "connect-out");
    const std::string midiSource = args.value("connect-midi");
    if (args.has("connect-midi") && midiSource.empty())
        throw Failure(Exit::usage, "--connect-midi takes a JACK MIDI port");
    const bool overwrite = args.flag("overwrite");
    if (args.has("load-state")) loadState(core, args.value("load-state"));
    for (const Setting& setting : settings) core.setValue(findControl(setting.name), setting.value);
    if (args.has("save-state")) checkMayWrite(args.value("save-state"), overwrite);
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const bool talk = terminal || args.flag("verbose");

    const sigset_t stops = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    LiveClient live(core, map);
    live.open(name);
    live.registerPorts();
    live.start();
    live.connect(sources, midiSource, destinations);
    if (talk) {
        std::printf("velmaris live: JACK client '%s'\n%s", live.name().c_str(),
                    live.connectionText().c_str());
        std::fflush(stdout);
    }

    auto nextStatus = std::chrono::steady_clock::now() + kStatusInterval;
    bool statusShown = false;
    for (;;) {
        const timespec wait{0, kWakeNanoseconds};
        const int taken = sigtimedwait(&stops, nullptr, &wait);
        if (taken == SIGINT || taken == SIGTERM || live.serverGone()) break;
        if (talk && std::chrono::steady_clock::now() >= nextStatus) {
            const std::string status = live.statusText();
            if (terminal)
                std::printf("\r%s\033[K", status.c_str());
            else
                std::printf("%s\n", status.c_str());
            std::fflush(stdout);
            statusShown = true;
            nextStatus += kStatusInterval;
        }
    }
    if (terminal && statusShown) std::printf("\n");
    live.stop();
    // The state the controls reached, whatever ended the run.
    if (args.has("save-state")) saveState(core, args.value("save-state"), overwrite);
    if (live.serverGone()) {
        const std::string why = live.shutdownReason();
        throw Failure(Exit::jackServer,
                      "the JACK server stopped" + (why.empty() ? std::string() : ": " + why));
    }
    return static_cast<int>(Exit::ok);
}

}  // namespace cli
