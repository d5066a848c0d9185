// What the tests of velmaris live share: a JACK server of their own (the
// dummy driver, a name per server so that runs never meet), velmaris run as
// a child with its output in files, and the test's own JACK clients: one
// plays a stereo signal and MIDI events at known frames into velmaris,
// another records what velmaris gives, frame for frame from the first frame
// of the signal.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace livetest {

constexpr int kRate = 44100;

class JackServer {
public:
    // jackd -n NAME [-p maxPorts] --realtime -d dummy -r 44100 -p period,
    // and JACK_DEFAULT_SERVER set to its name for this process and its
    // children; returns once a client can join it. Throws
    // std::runtime_error. Its clients' period threads are real-time ones
    // where the machine lets them (else others, as jackd falls back), so
    // that other work on the machine makes fewer of their periods late.
    JackServer(const std::string& tag, int period, int maxPorts = 0);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    const std::string& name() const noexcept { return serverName; }
    void stop();  // SIGTERM, and waits for it

private:
    std::string serverName;
    pid_t pid = -1;
};

// A server name no server has.
std::string unusedServerName();

// A program run with its standard output and error in files of a folder.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::string& folder,
          const std::string& program = {});
    ~Child();  // kills it if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    void signal(int number) const;
    // The exit status, -1 when a signal ended it, -2 when it did not end
    // within the time (it is killed then).
    int wait(double seconds);
    bool running();
    std::string out() const;
    std::string err() const;

private:
    pid_t pid = -1;
    std::string outPath, errPath;
};

// Until the child's standard output holds count lines with text; false
// after the time or when it ends.
bool waitForLines(Child& child, const std::string& text, std::size_t count, double seconds);
// Until the server has the port; false after the time.
bool waitForPort(const std::string& name, double seconds);
// Until the port is connected (its client then runs); false after the time.
bool waitForConnection(const std::string& name, double seconds);

struct MidiEvent {
    std::uint32_t frame;  // of the signal
    std::vector<unsigned char> bytes;
};

// The player ("live-player": out_1, out_2, midi_out) and the recorder
// ("live-recorder": in_1, in_2) in this process. The player sends silence
// and no events until play(); then, from the next period on, the signal and
// the events at their frames, then silence. The recorder keeps the same
// frames of what reaches its inputs, period after period from the one in
// which the player started.
class Rig {
public:
    Rig(std::vector<float> left, std::vector<float> right, std::vector<MidiEvent> events);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Until the named ports feed the recorder and the player feeds the
    // named ones; false after the time.
    bool waitForConnections(double seconds) const;
    jack_nframes_t frameTime() const;  // the server's clock now
    void play();
    // Until the signal's length is recorded; false after the time.
    bool waitForTake(double seconds) const;
    // Until that many frames of it are; false after the time.
    bool waitForFrames(std::size_t frames, double seconds) const;
    // Asks the server for another period size.
    bool setPeriod(jack_nframes_t frames);
    // The frames of each period of the take, in order.
    std::vector<std::size_t> periods() const;
    jack_nframes_t startFrame() const noexcept { return start.load(); }
    // A period missing or out of place in the take, or an xrun since
    // play(): the take does not show what velmaris did with each period.
    bool spoiled() const noexcept { return gap.load() || xruns.load() != xrunsAtPlay; }
    unsigned xrunCount() const noexcept { return xruns.load(); }
    const std::vector<float>& takenLeft() const noexcept { return takeL; }
    const std::vector<float>& takenRight() const noexcept { return takeR; }

private:
    static int playEntry(jack_nframes_t frames, void* self);
    static int recordEntry(jack_nframes_t frames, void* self);
    static int xrunEntry(void* self);
    int playPeriod(jack_nframes_t frames);
    int recordPeriod(jack_nframes_t frames);

    std::vector<float> signalL, signalR;
    std::vector<MidiEvent> midi;
    std::vector<float> takeL, takeR;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* playOut[2] = {};
    jack_port_t* playMidi = nullptr;
    jack_port_t* recordIn[2] = {};
    std::atomic<bool> asked{false};
    std::atomic<bool> playing{false};
    std::atomic<jack_nframes_t> start{0};
    std::atomic<bool> gap{false};
    std::atomic<bool> taken{false};
    std::atomic<unsigned> xruns{0};
    unsigned xrunsAtPlay = 0;
    std::size_t played = 0;                // player thread
    std::size_t nextEvent = 0;             // player thread
    std::atomic<std::size_t> recorded{0};  // recorder thread
    jack_nframes_t lastTime = 0;           // recorder thread
    jack_nframes_t lastFrames = 0;         // recorder thread
    // The recorder's, read once the take is whole.
    std::vector<std::size_t> periodFrames = std::vector<std::size_t>(65536);
    std::atomic<std::size_t> periodCount{0};
};

}  // namespace livetest
