// velmaris live's JACK client: the ports, the connections, and the period
// callback that runs each period through the plug-in core, cut at the MIDI
// controller events that change a value.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin_core.h"

namespace cli {

// The VST 2.4 edition's rules (values kept as given, nothing restarts), so
// that a live period gives that edition's output for the same block.
constexpr core::FormatRules kLiveRules{false, core::ValueRule::keptAsGiven};

// MIDI controllers 0 to 119; 120 to 127 are the channel mode messages.
constexpr int kControllers = 120;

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

class LiveClient {
public:
    LiveClient(core::PluginCore& pluginCore, const MidiMap& midiMap)
        : core(pluginCore), map(midiMap) {}
    ~LiveClient();
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    // Each of these throws Failure(jackServer or jackRefused) with the
    // reason.
    void open(const std::string& name);
    void registerPorts();
    // callback is what JACK calls each period: periodEntry, or a checking
    // tool's own around it.
    void start(JackProcessCallback callback = &LiveClient::periodEntry);
    // Sources into our inputs, our outputs into destinations.
    void connect(const std::vector<std::string>& sources, const std::string& midiSource,
                 const std::vector<std::string>& destinations);

    // "in_1 <- system:capture_1" for each connection, or how to make them.
    std::string connectionText() const;
    // The server's DSP load, the xruns and the values.
    std::string statusText() const;
    bool serverGone() const noexcept { return gone.load(std::memory_order_acquire); }
    std::string shutdownReason() const { return reason; }
    std::string name() const { return jack_get_client_name(client); }

    // Stops processing; the values are then ours alone to read.
    void stop();

    // [audio thread] one period; self is the client.
    static int periodEntry(jack_nframes_t frames, void* self) noexcept;

private:
    jack_port_t* portOrFail(const char* portName, const char* type, unsigned long flags);
    void connectPorts(const std::string& source, const std::string& destination);
    int process(jack_nframes_t frames) noexcept;
    static int rateEntry(jack_nframes_t rate, void* self) noexcept;
    static int xrunEntry(void* self) noexcept;
    static void shutdownEntry(jack_status_t, const char* why, void* self) noexcept;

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

}  // namespace cli
