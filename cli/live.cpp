// velmaris live: Velmaris on a live stereo input as a JACK client, its
// controls played from MIDI. It runs the plug-in core itself, as the VST 2.4
// edition does (its lifecycle, its values kept as given), so that each
// period gives what that edition gives for a host block of the same frames
// cut at the same controller events.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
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
#include "output_file.h"
#include "plugin.h"
#include "plugin_core.h"
#include "presets.h"
#include "text.h"

namespace cli {

namespace {

// MIDI controllers 0 to 119; 120 to 127 are the channel mode messages.
constexpr int kControllers = 120;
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

// Which parameter each controller number drives, and on which channel.
struct MidiMap {
    std::int8_t parameterOf[kControllers];
    int channel = 0;  // 1 to 16; 0 for any

    // A control change that drives a parameter: its index and value.
    bool change(const unsigned char* bytes, std::size_t size, std::int32_t& index,
                float& value) const noexcept {
        if (size != 3 || (bytes[0] & 0xF0) != 0xB0) return false;
        if (channel && (bytes[0] & 0x0F) + 1 != channel) return false;
        if (bytes[1] >= kControllers || bytes[2] > 127) return false;
        if (parameterOf[bytes[1]] < 0) return false;
        index = parameterOf[bytes[1]];
        value = static_cast<float>(bytes[2]) / 127.0f;
        return true;
    }
};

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
        throw Failure(Exit::usage, "--" + option + " takes two JACK ports, LEFT,RIGHT (as jack_lsp "
                                   "names them), not '" + text + "'");
    return {text.substr(0, comma), text.substr(comma + 1)};
}

// A state file as velmaris reads them elsewhere: a raw 12-byte state or a
// preset for Velmaris.
void loadState(core::PluginCore& core, const std::string& path) {
    std::string bytes;
    const Preset preset = readPresetFile(path, bytes);
    if (preset.kind != PresetKind::raw && static_cast<std::uint32_t>(preset.pluginId) !=
                                              core::kUniqueId)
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
        throw Failure(Exit::inputFile,
                      path + " holds " +
                          counted(static_cast<long long>(program.parameters.size()),
                                  "parameter value") +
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

class LiveClient {
public:
    LiveClient(core::PluginCore& pluginCore, const MidiMap& midiMap)
        : core(pluginCore), map(midiMap) {}
    ~LiveClient() {
        if (client) {
            if (active) jack_deactivate(client);
            jack_client_close(client);
        }
    }
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    // A name already taken refuses the client: connections made by name
    // (a pedal's start script) then never reach another velmaris. libjack
    // tells a taken name from a missing server only when it may rename,
    // so it may, and a renamed client is closed again.
    void open(const std::string& name) {
        jack_status_t status{};
        client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client) {
            if (status & (JackServerFailed | JackServerError))
                throw Failure(Exit::jackServer, "no JACK server is running" + serverNamed() +
                                                    "; start jackd (or PipeWire's JACK) first");
            if (status & JackVersionError)
                throw Failure(Exit::jackServer,
                              "the JACK server speaks another protocol version than this libjack");
            throw Failure(Exit::jackRefused,
                          "the JACK server refused the client '" + name + "' (status 0x" +
                              hexText(static_cast<unsigned>(status)) + ")");
        }
        if ((status & JackNameNotUnique) || name != jack_get_client_name(client))
            throw Failure(Exit::jackRefused,
                          "the JACK server has a client named '" + name +
                              "' already (another velmaris live?); give this one --name NAME");
    }

    void registerPorts() {
        const char* const audio = JACK_DEFAULT_AUDIO_TYPE;
        in[0] = portOrFail("in_1", audio, JackPortIsInput);
        in[1] = portOrFail("in_2", audio, JackPortIsInput);
        out[0] = portOrFail("out_1", audio, JackPortIsOutput);
        out[1] = portOrFail("out_2", audio, JackPortIsOutput);
        midi = portOrFail("midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    }

    // The server's rate from the start; a later one from the next period,
    // as a VST 2.4 host's new rate takes effect. The values hold from the
    // first frame: a call of no frames at that rate makes them where the
    // ramps start, as `velmaris render` does.
    void start() {
        core.setSampleRate(jack_get_sample_rate(client));
        core.process<float>(nullptr, nullptr, nullptr, nullptr, 0);
        jack_set_process_callback(client, &LiveClient::processEntry, this);
        jack_set_sample_rate_callback(client, &LiveClient::rateEntry, this);
        jack_set_xrun_callback(client, &LiveClient::xrunEntry, this);
        jack_on_info_shutdown(client, &LiveClient::shutdownEntry, this);
        core.activate();
        if (jack_activate(client) != 0)
            throw Failure(Exit::jackServer, "the JACK server did not start the client");
        active = true;
    }

    // Sources into our inputs, our outputs into destinations.
    void connect(const std::vector<std::string>& sources, const std::string& midiSource,
                 const std::vector<std::string>& destinations) {
        for (std::size_t c = 0; c < sources.size(); ++c)
            connectPorts(sources[c], jack_port_name(in[c]));
        if (!midiSource.empty()) connectPorts(midiSource, jack_port_name(midi));
        for (std::size_t c = 0; c < destinations.size(); ++c)
            connectPorts(jack_port_name(out[c]), destinations[c]);
    }

    // "in_1 <- system:capture_1" for each connection, or how to make them.
    std::string connectionText() const {
        std::string text;
        bool any = false;
        for (jack_port_t* port : {in[0], in[1], midi, out[0], out[1]}) {
            const char** names = jack_port_get_connections(port);
            const bool input = (jack_port_flags(port) & JackPortIsInput) != 0;
            std::string line = std::string("  ") + jack_port_short_name(port) +
                               (input ? " <- " : " -> ");
            if (names) {
                for (std::size_t k = 0; names[k]; ++k) line += (k ? ", " : "") + std::string(names[k]);
                jack_free(names);
                any = true;
            } else {
                line += "(nothing)";
            }
            text += line + "\n";
        }
        if (!any) {
            const std::string self = jack_get_client_name(client);
            text += "nothing is connected: give --connect-in, --connect-out and --connect-midi, "
                    "or connect with jack_connect, e.g.\n  jack_connect system:capture_1 " +
                    self + ":in_1\n  jack_connect " + self + ":out_1 system:playback_1\n";
        }
        return text;
    }

    std::string statusText() const {
        char line[160];
        std::snprintf(line, sizeof line, "load %5.1f%%  xruns %u  Freq %.3f  Reso %.3f  Output %.3f",
                      static_cast<double>(jack_cpu_load(client)),
                      xruns.load(std::memory_order_relaxed),
                      static_cast<double>(core.value(core::kFreq)),
                      static_cast<double>(core.value(core::kReso)),
                      static_cast<double>(core.value(core::kOutput)));
        return line;
    }

    bool serverGone() const noexcept { return gone.load(std::memory_order_acquire); }
    std::string shutdownReason() const { return reason; }
    std::string name() const { return jack_get_client_name(client); }

    // Stops processing; the values are then ours alone to read.
    void stop() {
        if (active && !serverGone()) jack_deactivate(client);
        active = false;
        core.deactivate();
    }

private:
    std::string serverNamed() const {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        return server && *server ? std::string(" named '") + server + "'" : std::string();
    }

    static std::string hexText(unsigned value) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", value);
        return text;
    }

    jack_port_t* portOrFail(const char* portName, const char* type, unsigned long flags) {
        jack_port_t* port = jack_port_register(client, portName, type, flags, 0);
        if (!port)
            throw Failure(Exit::jackRefused,
                          std::string("the JACK server gave no port ") + portName +
                              ": it has no more ports to give (jackd -p sets how many)");
        return port;
    }

    void connectPorts(const std::string& source, const std::string& destination) {
        for (const std::string& port : {source, destination})
            if (!jack_port_by_name(client, port.c_str()))
                throw Failure(Exit::jackRefused,
                              "the JACK server has no port '" + port + "' (jack_lsp lists them)");
        const int result = jack_connect(client, source.c_str(), destination.c_str());
        if (result != 0 && result != EEXIST)
            throw Failure(Exit::jackRefused, "the JACK server did not connect " + source + " to " +
                                                 destination +
                                                 " (an output to an input of the same kind)");
    }

    // [audio thread] one period: cut at the frames of the controller
    // events that change a value.
    int process(jack_nframes_t frames) noexcept {
        const jack_nframes_t rate = pendingRate.exchange(0, std::memory_order_acquire);
        if (rate) core.setSampleRate(rate);
        const auto* inL = static_cast<const float*>(jack_port_get_buffer(in[0], frames));
        const auto* inR = static_cast<const float*>(jack_port_get_buffer(in[1], frames));
        auto* outL = static_cast<float*>(jack_port_get_buffer(out[0], frames));
        auto* outR = static_cast<float*>(jack_port_get_buffer(out[1], frames));
        void* events = jack_port_get_buffer(midi, frames);
        if (!inL || !inR || !outL || !outR) return 0;
        core::BlockSplitter<float> split(core, inL, inR, outL, outR,
                                         static_cast<std::int32_t>(frames));
        const std::uint32_t eventCount = events ? jack_midi_get_event_count(events) : 0;
        for (std::uint32_t k = 0; k < eventCount; ++k) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, events, k) != 0) continue;
            std::int32_t index = 0;
            float value = 0.0f;
            if (map.change(event.buffer, event.size, index, value))
                split.change(static_cast<std::int32_t>(event.time), index, value);
        }
        split.finish();
        return 0;
    }

    static int processEntry(jack_nframes_t frames, void* self) noexcept {
        return static_cast<LiveClient*>(self)->process(frames);
    }
    static int rateEntry(jack_nframes_t rate, void* self) noexcept {
        static_cast<LiveClient*>(self)->pendingRate.store(rate, std::memory_order_release);
        return 0;
    }
    static int xrunEntry(void* self) noexcept {
        static_cast<LiveClient*>(self)->xruns.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    static void shutdownEntry(jack_status_t, const char* why, void* self) noexcept {
        auto* live = static_cast<LiveClient*>(self);
        std::snprintf(live->reason, sizeof live->reason, "%s", why ? why : "");
        live->gone.store(true, std::memory_order_release);
    }

    core::PluginCore& core;
    const MidiMap map;
    jack_client_t* client = nullptr;
    bool active = false;
    jack_port_t* in[2] = {};
    jack_port_t* out[2] = {};
    jack_port_t* midi = nullptr;
    std::atomic<jack_nframes_t> pendingRate{0};  // 0: none new
    std::atomic<unsigned> xruns{0};
    std::atomic<bool> gone{false};
    char reason[256] = {};
};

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
    core::PluginCore core(core::kVst2Rules);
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
