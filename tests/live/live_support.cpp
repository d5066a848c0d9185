/*
 * Runs a JACK server and the program under test as forked children, and plays and records through
 * two JACK clients in this process. JackServer puts its name in the environment, so it has to
 * exist before a Child or Rig that should join it. In Rig the test thread and the JACK callbacks
 * meet through atomics: play() raises asked, playPeriod() turns that into start and playing at a
 * period's beginning, and recordPeriod() then fills the take until it sets taken. The waiting
 * functions poll these flags, the child or the server until a deadline.
 */
#include "live_support.h"

#include <fcntl.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace livetest {

namespace {

using Clock = std::chrono::steady_clock;

extern "C" void quiet(const char*) {}

// A file that cannot be opened reads as an empty string, so polling may begin before the child has
// created it.
std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Polls until done() or the time is up.
template <typename Done>
bool waitUntil(double seconds, Done done) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so it is tried at least once even with zero
    // seconds, and once more after the last sleep.
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

jack_client_t* openClient(const char* name) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    // JackNoStartServer makes the call fail when the server is absent; otherwise JACK might start
    // one of its own, outside the test's control.
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    if (!client) throw std::runtime_error(std::string("cannot open the JACK client ") + name);
    return client;
}

jack_port_t* port(jack_client_t* client, const char* name, const char* type, unsigned long flags) {
    jack_port_t* made = jack_port_register(client, name, type, flags, 0);
    if (!made) throw std::runtime_error(std::string("cannot register the test port ") + name);
    return made;
}

// Shared by JackServer and unusedServerName(), so no two names made in this process end in the
// same number; the process id separates parallel runs.
int serial = 0;

}  // namespace

JackServer::JackServer(const std::string& tag, int period, int maxPorts)
    : serverName("velmaris-live-" + tag + "-" + std::to_string(getpid()) + "-" +
                 std::to_string(++serial)) {
    setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    std::vector<std::string> words = {"jackd", "-n", serverName, "--realtime"};
    // The place of -p decides its meaning: before -d it limits the server's ports, after the
    // driver's name it sets the period.
    if (maxPorts) words.insert(words.end(), {"-p", std::to_string(maxPorts)});
    words.insert(words.end(),
                 {"-d", "dummy", "-r", std::to_string(kRate), "-p", std::to_string(period)});
    std::vector<char*> argv;
    // argv points into the strings of words, which must not change from here until exec. Both are
    // built before fork() so that the child has no memory to allocate.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        // A test that dies (a sanitizer's stop) takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        dup2(nothing, STDERR_FILENO);
        execvp("jackd", argv.data());
        // Reached only when exec fails. _exit() skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    const bool up = waitUntil(20.0, [] {
        jack_set_error_function(quiet);
        jack_status_t status{};
        jack_client_t* probe = jack_client_open("live-probe", JackNoStartServer, &status);
        if (!probe) return false;
        jack_client_close(probe);
        return true;
    });
    if (!up) {
        // The destructor does not run for a constructor that throws, so the child must be ended
        // and reaped here.
        stop();
        throw std::runtime_error("the JACK server " + serverName + " did not start (jackd2)");
    }
}

JackServer::~JackServer() {
    stop();
}

// What the server and its clients leave in /dev/shm (a client's semaphore
// when the server stopped under it) goes too: the names hold the server's.
void JackServer::stop() {
    // Lets stop() be called by a test and again by the destructor. It also keeps a pid of -1 from
    // reaching kill(), where it would address every process the user may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // Reaping comes before the cleanup, so the server can no longer create files while they are
    // being removed.
    waitpid(pid, &status, 0);
    pid = -1;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (entry.path().filename().string().find(serverName) != std::string::npos)
            std::filesystem::remove_all(entry.path(), ignored);
}

std::string unusedServerName() {
    return "velmaris-live-none-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

Child::Child(const std::vector<std::string>& arguments, const std::string& folder,
             const std::string& given) {
    const char* cli = std::getenv("VELMARIS_CLI");
    // A program passed by the caller wins over VELMARIS_CLI; with neither, the constructor throws
    // before anything is forked.
    const std::string program = !given.empty() ? given : cli ? cli : "";
    if (program.empty()) throw std::runtime_error("VELMARIS_CLI is not set");
    // Counts over the whole process, so several children sharing a folder write to different
    // files.
    static int children = 0;
    const std::string stem = folder + "/child-" + std::to_string(++children);
    outPath = stem + ".out";
    errPath = stem + ".err";
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(nothing, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
}

Child::~Child() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

void Child::signal(int number) const {
    if (pid > 0) kill(pid, number);
}

int Child::wait(double seconds) {
    if (pid <= 0) return -2;
    int status = 0;
    // With WNOHANG, waitpid() gives 0 while the child still runs and its pid once it has been
    // reaped, which also fills status.
    const bool ended = waitUntil(seconds, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -2;
    }
    // The child is reaped, and its number may be given to another process; clearing pid keeps
    // signal() and the destructor away from that one.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Child::running() {
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

std::string Child::out() const {
    return readText(outPath);
}
std::string Child::err() const {
    return readText(errPath);
}

bool waitForLines(Child& child, const std::string& text, std::size_t count, double seconds) {
    return waitUntil(seconds,
                     [&] {
                         // An ended child stops the polling early; the running() after the wait
                         // then turns that into false.
                         if (!child.running()) return true;
                         const std::string out = child.out();
                         std::size_t found = 0;
                         for (auto at = out.find(text); at != std::string::npos;
                              at = out.find(text, at + 1))
                             ++found;
                         return found >= count;
                     }) &&
           child.running();
}

bool waitForPort(const std::string& name, double seconds) {
    jack_client_t* client = openClient("live-watch");
    const bool found =
        waitUntil(seconds, [&] { return jack_port_by_name(client, name.c_str()) != nullptr; });
    jack_client_close(client);
    return found;
}

bool waitForConnection(const std::string& name, double seconds) {
    jack_client_t* client = openClient("live-watch");
    const bool found = waitUntil(seconds, [&] {
        // Looked up again in each poll, because the port may not be registered yet when the wait
        // begins.
        jack_port_t* port = jack_port_by_name(client, name.c_str());
        return port && jack_port_connected(port) > 0;
    });
    jack_client_close(client);
    return found;
}

// The takes get the signal's length, and playPeriod() bounds both channels by signalL, so right
// must be at least as long as left. The events must be in order of frame.
Rig::Rig(std::vector<float> left, std::vector<float> right, std::vector<MidiEvent> events)
    : signalL(std::move(left)),
      signalR(std::move(right)),
      midi(std::move(events)),
      takeL(signalL.size()),
      takeR(signalR.size()) {
    player = openClient("live-player");
    recorder = openClient("live-recorder");
    playOut[0] = port(player, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    playOut[1] = port(player, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    playMidi = port(player, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    recordIn[0] = port(recorder, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    recordIn[1] = port(recorder, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    // JACK accepts callbacks only while a client is inactive, so they are set before
    // jack_activate(). From then on they run on JACK's threads with this object as their argument.
    jack_set_process_callback(player, playEntry, this);
    jack_set_process_callback(recorder, recordEntry, this);
    jack_set_xrun_callback(player, xrunEntry, this);
    if (jack_activate(player) != 0 || jack_activate(recorder) != 0)
        throw std::runtime_error("cannot activate the test clients");
}

Rig::~Rig() {
    for (jack_client_t* client : {player, recorder}) {
        // After deactivation no process callback runs, so the buffers they use can be destroyed
        // once this body ends.
        jack_deactivate(client);
        jack_client_close(client);
    }
}

bool Rig::waitForConnections(double seconds) const {
    return waitUntil(seconds, [this] {
        for (jack_port_t* p : {playOut[0], playOut[1], playMidi, recordIn[0], recordIn[1]})
            if (jack_port_connected(p) == 0) return false;
        return true;
    });
}

jack_nframes_t Rig::frameTime() const {
    return jack_frame_time(player);
}

void Rig::play() {
    // Taken before asked is raised, so xruns from the time of connecting do not count against the
    // take.
    xrunsAtPlay = xruns.load();
    asked.store(true);
}

bool Rig::waitForTake(double seconds) const {
    return waitUntil(seconds, [this] { return taken.load(); });
}

bool Rig::waitForFrames(std::size_t frames, double seconds) const {
    return waitUntil(seconds, [&] { return recorded.load() >= frames; });
}

bool Rig::setPeriod(jack_nframes_t frames) {
    return jack_set_buffer_size(player, frames) == 0;
}

std::vector<std::size_t> Rig::periods() const {
    // periodCount is raised only after its entry is written, so the copied range holds finished
    // entries even while recording goes on.
    return {periodFrames.begin(),
            periodFrames.begin() + static_cast<std::ptrdiff_t>(periodCount.load())};
}

int Rig::playEntry(jack_nframes_t frames, void* self) {
    return static_cast<Rig*>(self)->playPeriod(frames);
}
int Rig::recordEntry(jack_nframes_t frames, void* self) {
    return static_cast<Rig*>(self)->recordPeriod(frames);
}
int Rig::xrunEntry(void* self) {
    static_cast<Rig*>(self)->xruns.fetch_add(1);
    return 0;
}

int Rig::playPeriod(jack_nframes_t frames) {
    auto* left = static_cast<float*>(jack_port_get_buffer(playOut[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(playOut[1], frames));
    void* events = jack_port_get_buffer(playMidi, frames);
    // JACK does not empty a MIDI output buffer between periods, so it is cleared in silent periods
    // too; otherwise old events could be sent again.
    jack_midi_clear_buffer(events);
    if (!playing.load() && asked.load()) {
        // start is stored before playing, because the recorder reads start as soon as it sees
        // playing. The switch happens only here, so the signal's frame 0 falls on a period's first
        // frame.
        start.store(jack_last_frame_time(player));
        playing.store(true);
    }
    for (jack_nframes_t k = 0; k < frames; ++k) {
        const std::size_t at = played + k;
        const bool on = playing.load() && at < signalL.size();
        left[k] = on ? signalL[at] : 0.0f;
        right[k] = on ? signalR[at] : 0.0f;
    }
    if (!playing.load()) return 0;
    // Event frames count from the signal's start and JACK wants offsets within the period: with
    // played at 512 and 256 frames, an event at 700 is written at 188. The loop stops at the first
    // later event, hence the need for order.
    while (nextEvent < midi.size() && midi[nextEvent].frame < played + frames) {
        const MidiEvent& event = midi[nextEvent++];
        jack_midi_event_write(events, static_cast<jack_nframes_t>(event.frame - played),
                              event.bytes.data(), event.bytes.size());
    }
    played += frames;
    return 0;
}

int Rig::recordPeriod(jack_nframes_t frames) {
    if (!playing.load() || taken.load()) return 0;
    const auto* left = static_cast<const float*>(jack_port_get_buffer(recordIn[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(recordIn[1], frames));
    // The take is placed period after period as the player played them.
    // The clock checks that none was lost: a period of the same size
    // starts where the last one ended (a new size restarts the clock's
    // count, so the first period of one is not checked).
    const jack_nframes_t now = jack_last_frame_time(recorder);
    const std::size_t count = periodCount.load();
    // The first period must begin at start. Later ones of unchanged size must begin one period
    // after the last: 1000 then 1256 at 256 frames passes, 1512 marks a gap. The unsigned
    // difference stays right when the frame counter wraps.
    if (count == 0 ? now != start.load() : frames == lastFrames && now - lastTime != frames)
        gap.store(true);
    lastTime = now;
    lastFrames = frames;
    const std::size_t at = recorded.load();
    // The last period is cut at the take's end: for 16384 frames in periods of 1000, the
    // seventeenth starts at 16000 and stores 384, while recorded still rises to 17000.
    for (jack_nframes_t k = 0; k < frames && at + k < takeL.size(); ++k) {
        takeL[at + k] = left[k];
        takeR[at + k] = right[k];
    }
    // The list has a fixed size so that this callback never allocates; a take with more periods
    // than it holds is marked as spoiled.
    if (count < periodFrames.size()) {
        periodFrames[count] = frames;
        periodCount.store(count + 1);
    } else {
        gap.store(true);
    }
    recorded.store(at + frames);
    // Set last, so whoever sees taken finds the samples and period list complete. Later calls
    // return at the top and leave them unchanged.
    if (at + frames >= takeL.size()) taken.store(true);
    return 0;
}

}  // namespace livetest
