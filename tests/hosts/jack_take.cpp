// A JACK client for the real-host tests of hosts that play with the JACK
// transport and have no export of their own (Qtractor):
//
//   velmaris_jack_take wait SECONDS PORT...
//       waits for the server and then for the ports;
//   velmaris_jack_take take SECONDS OUT.wav FRAMES SOURCE_L SOURCE_R
//       waits for the two source ports, connects them to its own inputs,
//       moves the transport to frame 0 and starts it, keeps what the sources
//       give while it rolls, placed by the transport frame of each cycle,
//       stops the transport at FRAMES and writes those frames as a stereo
//       32-bit float WAV. A cycle that is missing or out of place fails the
//       take. It prints the sources' playback latency.
// SECONDS bounds each.
//
// libjack is loaded at run time from the library the hosts bring
// (libjack.so.0); its documented C interface is declared here.
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "shared_library.h"

namespace {

using Frames = std::uint32_t;  // jack_nframes_t
struct Client;
struct Port;

// jack_position_t's first members: the structure is packed, and the rest
// (up to its 136 bytes) is left as room.
struct __attribute__((packed)) Position {
    std::uint64_t unique1;
    std::uint64_t usecs;
    Frames frameRate;
    Frames frame;
    unsigned char rest[256];
};

struct LatencyRange {
    Frames min;
    Frames max;
};
enum : int { kPlaybackLatency = 1 };

enum : int { kTransportStopped = 0, kTransportRolling = 1 };
enum : unsigned long { kPortIsInput = 0x1 };
enum : int { kNoStartServer = 0x01 };
constexpr const char* kAudioType = "32 bit float mono audio";

struct Jack {
    Client* (*clientOpen)(const char*, int, int*, ...);
    int (*clientClose)(Client*);
    int (*setProcessCallback)(Client*, int (*)(Frames, void*), void*);
    Port* (*portRegister)(Client*, const char*, const char*, unsigned long, unsigned long);
    Port* (*portByName)(Client*, const char*);
    const char* (*portName)(const Port*);
    void* (*portGetBuffer)(Port*, Frames);
    int (*activate)(Client*);
    int (*deactivate)(Client*);
    int (*connect)(Client*, const char*, const char*);
    int (*transportQuery)(const Client*, Position*);
    int (*transportLocate)(Client*, Frames);
    void (*transportStart)(Client*);
    void (*transportStop)(Client*);
    Frames (*sampleRate)(Client*);
    void (*portLatencyRange)(Port*, int, LatencyRange*);

    bool load() {
        // Loaded for good, as the program's link to the server.
        host::SharedLibrary library("libjack.so.0");
        if (!library) {
            std::fprintf(stderr, "velmaris_jack_take: %s\n", library.error().c_str());
            return false;
        }
        library.keep();
        bool all = true;
        auto find = [&](auto& proc, const char* name) {
            proc = library.function<std::remove_reference_t<decltype(proc)>>(name);
            if (!proc) {
                std::fprintf(stderr, "velmaris_jack_take: libjack has no %s\n", name);
                all = false;
            }
        };
        find(clientOpen, "jack_client_open");
        find(clientClose, "jack_client_close");
        find(setProcessCallback, "jack_set_process_callback");
        find(portRegister, "jack_port_register");
        find(portByName, "jack_port_by_name");
        find(portName, "jack_port_name");
        find(portGetBuffer, "jack_port_get_buffer");
        find(activate, "jack_activate");
        find(deactivate, "jack_deactivate");
        find(connect, "jack_connect");
        find(transportQuery, "jack_transport_query");
        find(transportLocate, "jack_transport_locate");
        find(transportStart, "jack_transport_start");
        find(transportStop, "jack_transport_stop");
        find(sampleRate, "jack_get_sample_rate");
        find(portLatencyRange, "jack_port_get_latency_range");
        return all;
    }
};

Jack jack;

// What the process callback shares with the main thread. The buffers are
// sized before the client is activated; the callback writes, the main thread
// reads once `done` is set.
struct Take {
    Client* client = nullptr;
    Port* inputs[2] = {};
    Frames wanted = 0;
    std::vector<float> channels[2];
    std::vector<bool> covered;  // by frame
    std::atomic<bool> armed{false};
    std::atomic<bool> done{false};
    std::atomic<long> cycles{0};
    std::atomic<long> misplaced{0};  // cycles whose frame was not the one expected
    Frames expected = 0;
    bool started = false;           // a cycle has been kept
    Frames firstMisplaced[2] = {};  // the first such: the frame expected and the one given
};

int process(Frames frames, void* data) {
    Take& take = *static_cast<Take*>(data);
    if (!take.armed.load() || take.done.load()) return 0;
    Position position{};
    if (jack.transportQuery(take.client, &position) != kTransportRolling) return 0;
    const Frames at = position.frame;
    // While the transport starts, its first rolling cycles may stand at frame
    // 0 alike: the last of them holds.
    const bool repeatAtStart = at == 0 && take.expected == frames;
    if (take.started && at != take.expected && !repeatAtStart && take.misplaced.fetch_add(1) == 0) {
        take.firstMisplaced[0] = take.expected;
        take.firstMisplaced[1] = at;
    }
    if (!take.started && at != 0 && take.misplaced.fetch_add(1) == 0) {
        take.firstMisplaced[0] = 0;
        take.firstMisplaced[1] = at;
    }
    take.started = true;
    take.expected = at + frames;
    const float* in[2] = {static_cast<const float*>(jack.portGetBuffer(take.inputs[0], frames)),
                          static_cast<const float*>(jack.portGetBuffer(take.inputs[1], frames))};
    for (Frames k = 0; k < frames && at + k < take.wanted; ++k) {
        take.channels[0][at + k] = in[0][k];
        take.channels[1][at + k] = in[1][k];
        take.covered[at + k] = true;
    }
    take.cycles.fetch_add(1);
    if (at + frames >= take.wanted) take.done.store(true);
    return 0;
}

bool writeWav(const char* path, const Take& take) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(jack.sampleRate(take.client));
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "velmaris_jack_take: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    std::vector<float> interleaved(2 * static_cast<std::size_t>(take.wanted));
    for (std::size_t k = 0; k < take.wanted; ++k) {
        interleaved[2 * k] = take.channels[0][k];
        interleaved[2 * k + 1] = take.channels[1][k];
    }
    const bool ok = sf_writef_float(file, interleaved.data(), take.wanted) == take.wanted;
    sf_close(file);
    return ok;
}

using Clock = std::chrono::steady_clock;

// A client of the server, once the server is there.
Client* openClient(Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        Client* client = jack.clientOpen("velmaris_take", kNoStartServer, &status);
        if (client || Clock::now() >= deadline) {
            if (!client)
                std::fprintf(stderr, "velmaris_jack_take: no JACK server (status 0x%x)\n", status);
            return client;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool waitForPorts(Client* client, char* const* names, int count, Clock::time_point deadline) {
    for (;;) {
        bool all = true;
        for (int k = 0; k < count; ++k) all = all && jack.portByName(client, names[k]);
        if (all) return true;
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "velmaris_jack_take: the ports did not come\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmaris_jack_take wait SECONDS PORT...\n"
                 "       velmaris_jack_take take SECONDS OUT.wav FRAMES SOURCE_L SOURCE_R\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !jack.load()) return usage();
    const std::string mode = argv[1];
    const int seconds = std::atoi(argv[2]);
    if (seconds <= 0) return usage();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    if (mode == "wait") {
        Client* client = openClient(deadline);
        if (!client) return 1;
        const bool there = waitForPorts(client, argv + 3, argc - 3, deadline);
        jack.clientClose(client);
        return there ? 0 : 1;
    }
    if (mode != "take" || argc != 7) return usage();
    const char* out = argv[3];
    const long wanted = std::atol(argv[4]);
    char* const* sources = argv + 5;
    if (wanted <= 0) return usage();

    Take take;
    take.wanted = static_cast<Frames>(wanted);
    for (auto& channel : take.channels) channel.assign(take.wanted, 0.0f);
    take.covered.assign(take.wanted, false);
    take.client = openClient(deadline);
    if (!take.client) return 1;
    int result = 1;
    const char* names[2] = {"in_1", "in_2"};
    for (int c = 0; c < 2; ++c)
        take.inputs[c] = jack.portRegister(take.client, names[c], kAudioType, kPortIsInput, 0);
    if (!take.inputs[0] || !take.inputs[1] ||
        jack.setProcessCallback(take.client, process, &take) != 0 ||
        jack.activate(take.client) != 0) {
        std::fprintf(stderr, "velmaris_jack_take: cannot set up the client\n");
        jack.clientClose(take.client);
        return 1;
    }
    bool connected = waitForPorts(take.client, sources, 2, deadline);
    for (int c = 0; c < 2 && connected; ++c)
        connected = jack.connect(take.client, sources[c], jack.portName(take.inputs[c])) == 0;
    if (!connected) {
        std::fprintf(stderr, "velmaris_jack_take: cannot connect %s and %s\n", sources[0],
                     sources[1]);
    } else {
        // The locate takes effect in a later cycle: the take starts only
        // from a transport standing at frame 0.
        jack.transportStop(take.client);
        jack.transportLocate(take.client, 0);
        Position position{};
        while (Clock::now() < deadline &&
               (jack.transportQuery(take.client, &position) != kTransportStopped ||
                position.frame != 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        take.armed.store(true);
        jack.transportStart(take.client);
        while (!take.done.load() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        jack.transportStop(take.client);
        jack.deactivate(take.client);
        long missing = 0;
        for (bool got : take.covered) missing += got ? 0 : 1;
        const long misplaced = take.misplaced.load();
        if (!take.done.load())
            std::fprintf(stderr,
                         "velmaris_jack_take: the transport did not reach frame %ld in %d s\n",
                         wanted, seconds);
        else if (missing || misplaced > 0)
            std::fprintf(stderr,
                         "velmaris_jack_take: %ld frames missing, %ld cycles out of place "
                         "(the first at frame %u, expected at %u)\n",
                         missing, misplaced, take.firstMisplaced[1], take.firstMisplaced[0]);
        else if (writeWav(out, take)) {
            // A host plays ahead of the transport by the latency of its
            // outputs: what it wrote at frame k is its own frame k + latency.
            LatencyRange latency{};
            jack.portLatencyRange(jack.portByName(take.client, sources[0]), kPlaybackLatency,
                                  &latency);
            std::printf("took %ld frames in %ld cycles; output latency %u\n", wanted,
                        take.cycles.load(), latency.max);
            result = 0;
        }
    }
    jack.clientClose(take.client);
    return result;
}
