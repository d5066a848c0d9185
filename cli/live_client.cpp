/*
 * Runs the plug-in core as a JACK client, from opening the connection to the server until the
 * client is closed. The calls build on one another: open gives the client handle, registerPorts
 * needs it, start needs the ports because a period reads their buffers, and connect needs the
 * client active. From then on JACK calls process through periodEntry, which feeds a period's audio
 * and controller events to the core. The other callbacks leave a new rate, an xrun count and the
 * shutdown in atomics, which process and the reporting methods read.
 */
#include "live_client.h"

#include <jack/midiport.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "failure.h"

namespace cli {

namespace {

// Unset and empty count alike and give no text. With JACK_DEFAULT_SERVER=studio the result is "
// named 'studio'"; its leading space lets it follow "is running" directly.
std::string serverNamed() {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    return server && *server ? std::string(" named '") + server + "'" : std::string();
}

std::string hexText(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

LiveClient::~LiveClient() {
    // A client refused by open for its name is closed here, since open throws with the handle
    // still set. After stop, active is false and the client is closed without a second
    // deactivation.
    if (client) {
        if (active) jack_deactivate(client);
        jack_client_close(client);
    }
}

// A name already taken refuses the client: connections made by name (a
// pedal's start script) then never reach another velmaris. libjack tells a
// taken name from a missing server only when it may rename, so it may, and
// a renamed client is closed again.
void LiveClient::open(const std::string& name) {
    jack_status_t status{};
    client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client) {
        // The status is a set of bits, several of which may be set at once, so they are tested
        // with & and the more telling ones first.
        if (status & (JackServerFailed | JackServerError))
            throw Failure(Exit::jackServer, "no JACK server is running" + serverNamed() +
                                                "; start jackd (or PipeWire's JACK) first");
        if (status & JackVersionError)
            throw Failure(Exit::jackServer,
                          "the JACK server speaks another protocol version than this libjack");
        throw Failure(Exit::jackRefused, "the JACK server refused the client '" + name +
                                             "' (status 0x" +
                                             hexText(static_cast<unsigned>(status)) + ")");
    }
    // Either sign of a rename is enough: the flag, or a name that differs from the one asked for.
    if ((status & JackNameNotUnique) || name != jack_get_client_name(client))
        throw Failure(Exit::jackRefused,
                      "the JACK server has a client named '" + name +
                          "' already (another velmaris live?); give this one --name NAME");
}

// The indices count from 0 and the port names from 1: in[0] is in_1. process asks for the buffers
// of these ports without checking the handles, so a failed registration has to throw here, before
// start.
void LiveClient::registerPorts() {
    const char* const audio = JACK_DEFAULT_AUDIO_TYPE;
    in[0] = portOrFail("in_1", audio, JackPortIsInput);
    in[1] = portOrFail("in_2", audio, JackPortIsInput);
    out[0] = portOrFail("out_1", audio, JackPortIsOutput);
    out[1] = portOrFail("out_2", audio, JackPortIsOutput);
    midi = portOrFail("midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
}

// The server's rate from the start; a later one from the next period, as a
// VST 2.4 host's new rate takes effect. The values hold from the first
// frame: a call of no frames at that rate makes them where the ramps start,
// as `velmaris render` does.
void LiveClient::start(JackProcessCallback callback) {
    core.setSampleRate(jack_get_sample_rate(client));
    core.process<float>(nullptr, nullptr, nullptr, nullptr, 0);
    // JACK takes callbacks only while the client is inactive, so they are set before
    // jack_activate. They hold this, so the object has to stay where it is until the client is
    // closed.
    jack_set_process_callback(client, callback, this);
    jack_set_sample_rate_callback(client, &LiveClient::rateEntry, this);
    jack_set_xrun_callback(client, &LiveClient::xrunEntry, this);
    jack_on_info_shutdown(client, &LiveClient::shutdownEntry, this);
    // The first period can run before jack_activate returns, so the core has to be active by then.
    core.activate();
    if (jack_activate(client) != 0)
        throw Failure(Exit::jackServer, "the JACK server did not start the client");
    active = true;
}

void LiveClient::connect(const std::vector<std::string>& sources, const std::string& midiSource,
                         const std::vector<std::string>& destinations) {
    // Position decides the port: the first name goes to in_1, the second to in_2, and further
    // names are ignored. A failure throws and leaves the connections made before it in place.
    for (std::size_t c = 0; c < sources.size() && c < 2; ++c)
        connectPorts(sources[c], jack_port_name(in[c]));
    if (!midiSource.empty()) connectPorts(midiSource, jack_port_name(midi));
    for (std::size_t c = 0; c < destinations.size() && c < 2; ++c)
        connectPorts(jack_port_name(out[c]), destinations[c]);
}

std::string LiveClient::connectionText() const {
    std::string text;
    bool any = false;
    for (jack_port_t* port : {in[0], in[1], midi, out[0], out[1]}) {
        // libjack returns null, not an empty list, for an unconnected port. Otherwise the list
        // ends with a null pointer and is ours to free with jack_free.
        const char** names = jack_port_get_connections(port);
        const bool input = (jack_port_flags(port) & JackPortIsInput) != 0;
        std::string line =
            std::string("  ") + jack_port_short_name(port) + (input ? " <- " : " -> ");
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
        text +=
            "nothing is connected: give --connect-in, --connect-out and --connect-midi, "
            "or connect with jack_connect, e.g.\n  jack_connect system:capture_1 " +
            self + ":in_1\n  jack_connect " + self + ":out_1 system:playback_1\n";
    }
    return text;
}

std::string LiveClient::statusText() const {
    char line[160];
    std::snprintf(line, sizeof line, "load %5.1f%%  xruns %u  Freq %.3f  Reso %.3f  Output %.3f",
                  static_cast<double>(jack_cpu_load(client)), xruns.load(std::memory_order_relaxed),
                  static_cast<double>(core.value(core::kFreq)),
                  static_cast<double>(core.value(core::kReso)),
                  static_cast<double>(core.value(core::kOutput)));
    return line;
}

void LiveClient::stop() {
    // The core is deactivated last, when JACK no longer runs periods on it.
    if (active && !serverGone()) jack_deactivate(client);
    active = false;
    core.deactivate();
}

jack_port_t* LiveClient::portOrFail(const char* portName, const char* type, unsigned long flags) {
    jack_port_t* port = jack_port_register(client, portName, type, flags, 0);
    if (!port)
        throw Failure(Exit::jackRefused, std::string("the JACK server gave no port ") + portName +
                                             ": it has no more ports to give (jackd -p sets how "
                                             "many)");
    return port;
}

void LiveClient::connectPorts(const std::string& source, const std::string& destination) {
    // Both names are looked up first so that the message can say which port is missing.
    for (const std::string& port : {source, destination})
        if (!jack_port_by_name(client, port.c_str()))
            throw Failure(Exit::jackRefused,
                          "the JACK server has no port '" + port + "' (jack_lsp lists them)");
    const int result = jack_connect(client, source.c_str(), destination.c_str());
    // EEXIST means the two ports are connected already, which is what was asked for.
    if (result != 0 && result != EEXIST)
        throw Failure(Exit::jackRefused, "the JACK server did not connect " + source + " to " +
                                             destination +
                                             " (an output to an input of the same kind)");
}

// [audio thread] one period: cut at the frames of the controller events
// that change a value. No allocation, lock or system call: libjack's buffer
// and event calls read shared memory.
int LiveClient::process(jack_nframes_t frames) noexcept {
    // Taking the rate and clearing it are one step, so a rate stored in between is not lost. If
    // 48000 and then 96000 arrive between two periods, only 96000 is applied.
    const jack_nframes_t rate = pendingRate.exchange(0, std::memory_order_acquire);
    if (rate) core.setSampleRate(rate);
    const auto* inL = static_cast<const float*>(jack_port_get_buffer(in[0], frames));
    const auto* inR = static_cast<const float*>(jack_port_get_buffer(in[1], frames));
    auto* outL = static_cast<float*>(jack_port_get_buffer(out[0], frames));
    auto* outR = static_cast<float*>(jack_port_get_buffer(out[1], frames));
    void* events = jack_port_get_buffer(midi, frames);
    if (!inL || !inR || !outL || !outR) return 0;
    core::BlockSplitter<float> split(core, inL, inR, outL, outR, static_cast<std::int32_t>(frames));
    const std::uint32_t eventCount = events ? jack_midi_get_event_count(events) : 0;
    for (std::uint32_t k = 0; k < eventCount; ++k) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, events, k) != 0) continue;
        std::int32_t index = 0;
        float value = 0.0f;
        // For example, the bytes B0 4A 40 are controller 74 at 64: if it drives a parameter, value
        // becomes 64 / 127, about 0.504, from frame event.time on.
        if (map.change(event.buffer, event.size, index, value))
            split.change(static_cast<std::int32_t>(event.time), index, value);
    }
    split.finish();
    return 0;
}

int LiveClient::periodEntry(jack_nframes_t frames, void* self) noexcept {
    return static_cast<LiveClient*>(self)->process(frames);
}

int LiveClient::rateEntry(jack_nframes_t rate, void* self) noexcept {
    static_cast<LiveClient*>(self)->pendingRate.store(rate, std::memory_order_release);
    return 0;
}

int LiveClient::xrunEntry(void* self) noexcept {
    static_cast<LiveClient*>(self)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void LiveClient::shutdownEntry(jack_status_t, const char* why, void* self) noexcept {
    auto* live = static_cast<LiveClient*>(self);
    // The text is complete before gone is set with release order, so whoever sees serverGone()
    // true can read the whole reason. It is cut at 255 characters, and a null why leaves it empty.
    std::snprintf(live->reason, sizeof live->reason, "%s", why ? why : "");
    live->gone.store(true, std::memory_order_release);
}

}  // namespace cli
