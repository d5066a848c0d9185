// velmaris live under JACK's dummy driver, a server of its own per test:
// what it plays is, bit for bit, what the VST 2.4 edition and the reference
// model give for the same periods cut at the same controller events; a long
// run at short periods has no xrun; and every way to start it wrongly ends
// with the documented exit status and a reason.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../cli/cli_support.h"
#include "../support/plugin.h"
#include "live_support.h"
#include "parameters.h"
#include "presets.h"
#include "reference_engine.h"
#include "same_bits.h"

namespace {

using livetest::Child;
using livetest::JackServer;
using livetest::MidiEvent;
using livetest::Rig;

constexpr std::size_t kSignalFrames = 16384;  // 0.37 s

// Silence, tiny samples (zero, denormal, just above the guard's bound),
// loud ones and noise, so every path of the guard and the dither is met.
std::vector<float> testSignal(std::uint32_t seed) {
    std::vector<float> samples(kSignalFrames);
    std::uint32_t state = seed;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        if (k < 1024)
            samples[k] = 0.0f;
        else if (k < 2048)
            samples[k] = (k % 3 == 0 ? 1e-39f : k % 3 == 1 ? -1e-30f : 3e-8f);
        else if (k % 997 == 0)
            samples[k] = k % 2 ? 4.0f : -4.0f;
        else
            samples[k] = 1.6f * noise;
    }
    return samples;
}

std::vector<unsigned char> cc(int channel, int controller, int value) {
    return {static_cast<unsigned char>(0xB0 | (channel - 1)),
            static_cast<unsigned char>(controller), static_cast<unsigned char>(value)};
}

// Controllers that the defaults map (74, 71, 7) and others, on channels 1
// and 5, at a period's first and last frames, several in one period, one
// that repeats a value; and MIDI that is no controller change: notes, pitch
// bend, a program change, system exclusive, the channel mode messages.
std::vector<MidiEvent> testEvents() {
    std::vector<MidiEvent> events = {
        {0, cc(1, 74, 20)},    {700, cc(1, 71, 100)},  {701, {0x90, 60, 100}},
        {1500, cc(1, 10, 90)}, {3000, cc(1, 7, 127)},  {3001, cc(1, 74, 127)},
        {4000, {0x80, 60, 0}}, {5000, cc(1, 74, 127)}, {5100, {0xE0, 0x00, 0x50}},
        {5200, cc(1, 10, 33)}, {6000, cc(5, 74, 3)},   {6100, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {7000, cc(1, 121, 0)}, {7001, cc(1, 123, 0)},  {8191, cc(1, 71, 0)},
        {8192, cc(1, 74, 64)}, {9000, {0xC0, 5}},      {9001, cc(5, 10, 127)},
        {9002, cc(5, 7, 40)},
    };
    for (std::uint32_t k = 0; k < 40; ++k)
        events.push_back({10000 + k, cc(1 + static_cast<int>(k % 2) * 4, k % 3 ? 74 : 71,
                                        static_cast<int>((k * 37) % 128))});
    events.push_back({12000, cc(1, 7, 64)});
    events.push_back({16383, cc(1, 74, 1)});
    return events;
}

// How a case's velmaris is set up, and what that means for the replay.
struct LiveCase {
    const char* name;
    int period;
    std::vector<std::string> arguments;  // beyond the connections
    int controllerOf[core::kParameterCount];
    int channel;  // 0: any
    float start[core::kParameterCount];
    std::string stateFile;  // written before the run, for --load-state
    int newPeriod = 0;      // the period size asked of the server halfway through
};

std::vector<LiveCase> liveCases() {
    return {
        {"DefaultControllers",
         64,
         {"--set", "Output=0.7", "--set", "reso=0.25"},
         {74, 71, 7},
         0,
         {0.5f, 0.25f, 0.7f},
         {}},
        {"MappedOnOneChannel",
         1000,
         {"--channel", "1", "--cc", "Freq=10", "--cc", "Output=none", "--load-state", "STATE"},
         {10, 71, -1},
         1,
         {0.125f, 0.875f, 0.375f},
         support::chunkOf(0.125f, 0.875f, 0.375f)},
        {"PeriodSizeChanges", 256, {}, {74, 71, 7}, 0, {0.5f, 0.5f, 1.0f}, {}, 64},
    };
}

// The values in force and the cuts, as a host that splits each period at
// the controller events that change a value and sets it in between.
struct Replay {
    const LiveCase& setup;
    float values[core::kParameterCount];

    explicit Replay(const LiveCase& c) : setup(c) {
        for (int i = 0; i < core::kParameterCount; ++i) values[i] = c.start[i];
    }

    // The parameter an event sets and its value, if it sets one.
    std::optional<std::pair<int, float>> change(const MidiEvent& event) const {
        const auto& b = event.bytes;
        if (b.size() != 3 || (b[0] & 0xF0) != 0xB0 || b[1] >= 120) return std::nullopt;
        if (setup.channel && (b[0] & 0x0F) + 1 != setup.channel) return std::nullopt;
        for (int i = 0; i < core::kParameterCount; ++i)
            if (setup.controllerOf[i] == b[1]) return std::make_pair(i, b[2] / 127.0f);
        return std::nullopt;
    }

    // Runs process(from, frames) and set(index, value) for the signal in
    // periods of the frames given, after `silent` periods of silence.
    template <typename Process, typename Set>
    void run(std::size_t silent, const std::vector<std::size_t>& periods,
             const std::vector<MidiEvent>& events, Process process, Set set) {
        for (std::size_t p = 0; p < silent; ++p) process(std::size_t{0}, setup.period, true);
        std::size_t next = 0;
        std::size_t start = 0;
        for (const std::size_t period : periods) {
            std::size_t done = start;
            for (; next < events.size() && events[next].frame < start + period; ++next) {
                const auto found = change(events[next]);
                if (!found ||
                    support::bitsOf(values[found->first]) == support::bitsOf(found->second))
                    continue;
                if (events[next].frame > done) {
                    process(done, static_cast<int>(events[next].frame - done), false);
                    done = events[next].frame;
                }
                set(found->first, found->second);
                values[found->first] = found->second;
            }
            // The period's tail, with the silence past the signal's end in
            // the last one, as velmaris got it.
            if (done < start + period)
                process(done, static_cast<int>(start + period - done), false);
            start += period;
        }
    }
};

std::size_t sum(const std::vector<std::size_t>& periods) {
    std::size_t frames = 0;
    for (const std::size_t period : periods) frames += period;
    return frames;
}

struct Output {
    std::vector<float> left, right;
    bool operator==(const Output& other) const {
        return left.size() == other.left.size() &&
               std::memcmp(left.data(), other.left.data(), left.size() * sizeof(float)) == 0 &&
               std::memcmp(right.data(), other.right.data(), right.size() * sizeof(float)) == 0;
    }
};

// The signal with silence after it to the end of its last period, and room
// for what is played from it; silence for the periods before it.
struct Buffers {
    Buffers(const std::vector<float>& left, const std::vector<float>& right, int period,
            std::size_t frames) {
        const auto p = static_cast<std::size_t>(period);
        inL.assign(frames, 0.0f);
        inR.assign(frames, 0.0f);
        std::copy(left.begin(), left.end(), inL.begin());
        std::copy(right.begin(), right.end(), inR.begin());
        outL.assign(frames, 0.0f);
        outR.assign(frames, 0.0f);
        zeros.assign(p, 0.0f);
        scratchL.assign(p, 0.0f);
        scratchR.assign(p, 0.0f);
    }

    void pointers(std::size_t from, bool silent, float** in, float** out) {
        in[0] = silent ? zeros.data() : inL.data() + from;
        in[1] = silent ? zeros.data() : inR.data() + from;
        out[0] = silent ? scratchL.data() : outL.data() + from;
        out[1] = silent ? scratchR.data() : outR.data() + from;
    }

    Output played() const {
        return {std::vector<float>(outL.begin(), outL.begin() + kSignalFrames),
                std::vector<float>(outR.begin(), outR.begin() + kSignalFrames)};
    }

    std::vector<float> inL, inR, outL, outR, zeros, scratchL, scratchR;
};

Output modelReplay(const LiveCase& c, std::size_t silent, const std::vector<std::size_t>& periods,
                   const std::vector<float>& left, const std::vector<float>& right,
                   const std::vector<MidiEvent>& events, const reference::Engine& started) {
    reference::Engine model = started;
    Buffers buffers(left, right, c.period, sum(periods));
    Replay(c).run(
        silent, periods, events,
        [&](std::size_t from, int frames, bool quiet) {
            float* in[2];
            float* out[2];
            buffers.pointers(from, quiet, in, out);
            model.processReplacing(in, out, frames);
        },
        [&](int index, float value) {
            (index == 0   ? model.paramFreq
             : index == 1 ? model.paramReso
                          : model.paramOutput) = value;
        });
    return buffers.played();
}

Output editionReplay(const LiveCase& c, std::size_t silent, const std::vector<std::size_t>& periods,
                     const std::vector<float>& left, const std::vector<float>& right,
                     const std::vector<MidiEvent>& events) {
    const auto instance = support::seededInstance(support::library(), 1);
    instance->setSampleRate(static_cast<float>(livetest::kRate));
    instance->setBlockSize(c.period);
    for (int i = 0; i < core::kParameterCount; ++i) instance->setParameter(i, c.start[i]);
    instance->resume();
    Buffers buffers(left, right, c.period, sum(periods));
    float* in[2];
    float* out[2];
    buffers.pointers(0, true, in, out);
    instance->processReplacing(in, out, 0);  // the values hold from the first frame
    Replay(c).run(
        silent, periods, events,
        [&](std::size_t from, int frames, bool quiet) {
            buffers.pointers(from, quiet, in, out);
            instance->processReplacing(in, out, frames);
        },
        [&](int index, float value) { instance->setParameter(index, value); });
    return buffers.played();
}

// The first frame where two outputs differ, for the message.
std::string firstDifference(const Output& a, const Output& b) {
    for (std::size_t k = 0; k < a.left.size(); ++k)
        if (support::bitsOf(a.left[k]) != support::bitsOf(b.left[k]) ||
            support::bitsOf(a.right[k]) != support::bitsOf(b.right[k])) {
            char text[160];
            std::snprintf(text, sizeof text, "frame %zu: %.9g %.9g against %.9g %.9g", k,
                          static_cast<double>(a.left[k]), static_cast<double>(a.right[k]),
                          static_cast<double>(b.left[k]), static_cast<double>(b.right[k]));
            return text;
        }
    return "none";
}

const std::vector<std::string> kConnections = {
    "--connect-in",   "live-player:out_1,live-player:out_2",
    "--connect-midi", "live-player:midi_out",
    "--connect-out",  "live-recorder:in_1,live-recorder:in_2"};

void PrintTo(const LiveCase& c, std::ostream* out) {
    *out << c.name;
}
void PrintTo(const struct BadCase& c, std::ostream* out);

class LivePlays : public ::testing::TestWithParam<LiveCase> {};

// velmaris processes silence from its start until the signal comes; how
// many periods is not seen from outside, so the replay tries each count
// the clock allows and exactly one must give the take. The server may be
// asked for a new period size halfway through: velmaris follows it with
// nothing to renew, as a VST 2.4 host's blocks may be of any size.
TEST_P(LivePlays, AsTheEditionPlaysTheSamePeriods) {
    const LiveCase& c = GetParam();
    const std::vector<float> left = testSignal(0x2545F491u), right = testSignal(0x9E3779B9u);
    const std::vector<MidiEvent> events = testEvents();
    clitest::ScratchFolder folder;
    std::vector<std::string> arguments = {"live", "--verbose", "--overwrite", "--save-state",
                                          folder.path("saved.bin")};
    for (const std::string& word : c.arguments)
        arguments.push_back(word == "STATE" ? folder.path("state.bin") : word);
    arguments.insert(arguments.end(), kConnections.begin(), kConnections.end());
    if (!c.stateFile.empty()) clitest::writeFile(folder.path("state.bin"), c.stateFile);

    constexpr int kAttempts = 3;  // a take an xrun spoiled is taken again
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        JackServer server(c.name, c.period);
        Rig rig(left, right, events);
        const jack_nframes_t before = rig.frameTime();
        Child live(arguments, folder.path(""));
        ASSERT_TRUE(rig.waitForConnections(20.0)) << live.err();
        // The server may count an xrun while it takes in the new graph.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rig.play();
        if (c.newPeriod) {
            ASSERT_TRUE(rig.waitForFrames(kSignalFrames / 2, 30.0)) << live.err();
            ASSERT_TRUE(rig.setPeriod(static_cast<jack_nframes_t>(c.newPeriod)));
        }
        ASSERT_TRUE(rig.waitForTake(30.0)) << live.err();
        live.signal(SIGINT);
        ASSERT_EQ(live.wait(10.0), 0) << live.err();
        if (rig.spoiled() && attempt < kAttempts) {
            std::printf("attempt %d: an xrun or a lost period spoiled the take; again\n", attempt);
            continue;
        }
        ASSERT_FALSE(rig.spoiled()) << "xruns or lost periods in each of " << kAttempts << " takes";

        const std::string out = live.out();
        EXPECT_NE(out.find("in_1 <- live-player:out_1"), std::string::npos) << out;
        EXPECT_NE(out.find("midi_in <- live-player:midi_out"), std::string::npos) << out;
        EXPECT_NE(out.find("out_2 -> live-recorder:in_2"), std::string::npos) << out;

        const Output take{rig.takenLeft(), rig.takenRight()};
        // The periods as the server cut the take; a new size takes effect
        // from a period of its own on.
        const std::vector<std::size_t> periods = rig.periods();
        if (c.newPeriod) {
            EXPECT_EQ(periods.front(), static_cast<std::size_t>(c.period));
            EXPECT_EQ(periods.back(), static_cast<std::size_t>(c.newPeriod));
        }
        const reference::Engine started = [&] {
            reference::Engine model = reference::modelAfterSrand(1);
            model.paramFreq = c.start[0];
            model.paramReso = c.start[1];
            model.paramOutput = c.start[2];
            model.sampleRate = static_cast<float>(livetest::kRate);
            float* none[2] = {nullptr, nullptr};
            model.processReplacing(none, none, 0);
            return model;
        }();
        const std::size_t most =
            (rig.startFrame() - before) / static_cast<std::uint32_t>(c.period) + 1;
        std::vector<std::size_t> matches;
        for (std::size_t silent = 0; silent <= most; ++silent)
            if (modelReplay(c, silent, periods, left, right, events, started) == take)
                matches.push_back(silent);
        ASSERT_EQ(matches.size(), 1u)
            << "counts of silent periods up to " << most << " that give the take; at 0: "
            << firstDifference(take, modelReplay(c, 0, periods, left, right, events, started));
        const Output edition = editionReplay(c, matches[0], periods, left, right, events);
        EXPECT_TRUE(edition == take) << firstDifference(edition, take);

        // The state at the end is the values the last events left.
        Replay last(c);
        last.run(
            0, periods, events, [](std::size_t, int, bool) {}, [](int, float) {});
        EXPECT_EQ(support::hex(clitest::readFile(folder.path("saved.bin"))),
                  support::hex(support::chunkOf(last.values[0], last.values[1], last.values[2])));
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LivePlays, ::testing::ValuesIn(liveCases()),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Ten seconds at 64 frames a period (1.45 ms): the status lines count no
// new xrun from the first one on (the seconds while the clients join and
// connect, when the server may count some, come before it). The dummy
// driver keeps time with the machine's clock, and a machine busy with other
// work can make any client late: the server runs its clients' periods as
// real-time threads where the machine allows it (JackServer), nothing else
// runs beside this test (RUN_SERIAL), and a run with xruns is tried again;
// only xruns in every run fail, unless the server misses periods as often
// without velmaris: then the machine, not velmaris, is too slow for them,
// and the test says so and is skipped.
unsigned xrunsWithoutVelmaris(double seconds) {
    JackServer server("alone", 64);
    Rig rig(testSignal(1), testSignal(2), {});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const unsigned first = rig.xrunCount();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return rig.xrunCount() - first;
}

TEST(LiveRuns, TenSecondsAtShortPeriodsWithoutXruns) {
    constexpr int kAttempts = 3;
    constexpr std::size_t kLines = 11;  // ten seconds from the first
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        JackServer server("long", 64);
        Rig rig(testSignal(1), testSignal(2), {});
        clitest::ScratchFolder folder;
        Child live({"live", "--verbose", "--connect-in", "live-player:out_1,live-player:out_2"},
                   folder.path(""));
        ASSERT_TRUE(livetest::waitForLines(live, "xruns ", kLines, 40.0)) << live.err();
        live.signal(SIGTERM);
        ASSERT_EQ(live.wait(10.0), 0) << live.err();
        const std::string out = live.out();
        std::vector<unsigned long> counts;
        for (std::size_t at = out.find("xruns "); at != std::string::npos;
             at = out.find("xruns ", at + 1))
            counts.push_back(std::stoul(out.substr(at + 6)));
        ASSERT_GE(counts.size(), kLines) << out;
        const unsigned long reported = counts.back() - counts.front();
        if (reported && attempt < kAttempts) {
            std::printf("attempt %d: %lu xruns; again\n", attempt, reported);
            continue;
        }
        if (reported) {
            const unsigned alone = xrunsWithoutVelmaris(kLines - 1);
            if (alone)
                GTEST_SKIP() << "the server missed " << alone << " periods in " << kLines - 1
                             << " s with only the test's clients, and " << reported
                             << " with velmaris: this machine is too busy for 64-frame periods";
        }
        EXPECT_EQ(reported, 0u) << out;
        return;
    }
}

struct BadCase {
    const char* name;
    std::vector<std::string> arguments;  // after "live"
    int status;
    std::string reason;
};

// Errors found before the server is joined, and those it gives.
std::vector<BadCase> badCases() {
    return {
        {"UnknownControl", {"--set", "Cutoff=0.3"}, 2, "unknown parameter 'Cutoff'"},
        {"UnknownControlForController", {"--cc", "Cutoff=3"}, 2, "unknown parameter 'Cutoff'"},
        {"ControllerNumberTooHigh", {"--cc", "Freq=120"}, 2, "from 0 to 119"},
        {"ControllerNumberNotANumber", {"--cc", "Freq=mod"}, 2, "from 0 to 119"},
        {"ControllerTwice", {"--cc", "Reso=74"}, 2, "drives both Freq and Reso"},
        {"ChannelOutOfRange", {"--channel", "17"}, 2, "--channel"},
        {"OnePortForTwo", {"--connect-in", "system:capture_1"}, 2, "two JACK ports"},
        {"AFile", {"in.wav"}, 2, "takes no file"},
        {"ValueOutOfRange", {"--set", "Freq=2"}, 2, "outside 0..1"},
        {"StateFileMissing", {"--load-state", "FOLDER/none.bin"}, 3, "No such file"},
        {"StateFileNotAState", {"--load-state", "FOLDER/text.bin"}, 3, "holds 5 bytes"},
        {"PresetOfAnotherPlugin",
         {"--load-state", "FOLDER/other.fxp"},
         3,
         "is a preset for plug-in 'abcd'"},
        {"NoSuchPortIn",
         {"--connect-in", "nowhere:out_1,nowhere:out_2"},
         9,
         "has no port 'nowhere:out_1'"},
        {"NoSuchPortMidi", {"--connect-midi", "nowhere:midi"}, 9, "has no port 'nowhere:midi'"},
        {"OutputIntoAnOutput",
         {"--connect-out", "system:capture_1,system:capture_2"},
         9,
         "did not connect velmaris:out_1 to system:capture_1"},
    };
}

void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

class LiveRefuses : public ::testing::TestWithParam<BadCase> {
protected:
    static void SetUpTestSuite() { server = std::make_unique<JackServer>("bad", 256); }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<JackServer> server;
};
std::unique_ptr<JackServer> LiveRefuses::server;

TEST_P(LiveRefuses, WithItsStatusAndAReason) {
    const BadCase& c = GetParam();
    clitest::ScratchFolder folder;
    clitest::writeFile(folder.path("text.bin"), "text\n");
    cli::Preset other;
    other.kind = cli::PresetKind::program;
    other.pluginId = ('a' << 24) | ('b' << 16) | ('c' << 8) | 'd';
    other.chunk = support::chunkOf(0.1f, 0.2f, 0.3f);
    clitest::writeFile(folder.path("other.fxp"), cli::encodePreset(other));
    std::vector<std::string> arguments = {"live"};
    for (const std::string& word : c.arguments)
        arguments.push_back(word.rfind("FOLDER/", 0) == 0 ? folder.path(word.substr(7)) : word);
    const clitest::Result result = clitest::run(arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("velmaris: "), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveRefuses, ::testing::ValuesIn(badCases()),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(LiveServer, NoneRunningIsStatus8) {
    const clitest::Result result =
        clitest::run({"live"}, {}, {}, {"JACK_DEFAULT_SERVER=" + livetest::unusedServerName()});
    EXPECT_EQ(result.status, 8) << result.err;
    EXPECT_NE(result.err.find("no JACK server is running"), std::string::npos) << result.err;
}

// JACK would rename a second client of the same name; velmaris refuses
// instead, so that connections by name never reach the other one.
TEST(LiveServer, ASecondClientOfTheSameNameIsRefused) {
    JackServer server("twice", 256);
    clitest::ScratchFolder folder;
    Child first({"live", "--name", "pedal"}, folder.path(""));
    ASSERT_TRUE(livetest::waitForPort("pedal:midi_in", 20.0)) << first.err();
    const clitest::Result second = clitest::run({"live", "--name", "pedal"});
    EXPECT_EQ(second.status, 9) << second.err;
    EXPECT_NE(second.err.find("has a client named 'pedal' already"), std::string::npos)
        << second.err;
    EXPECT_TRUE(first.running());
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(10.0), 0) << first.err();
}

// A server with room for six ports: the dummy driver's four and one more.
TEST(LiveServer, NoPortsLeftIsStatus9) {
    JackServer server("ports", 256, 6);
    const clitest::Result result = clitest::run({"live"});
    EXPECT_EQ(result.status, 9) << result.err;
    EXPECT_NE(result.err.find("no more ports"), std::string::npos) << result.err;
}

// The server going away ends live with status 8, the state still saved.
TEST(LiveServer, AServerThatStopsIsStatus8AndTheStateIsSaved) {
    auto server = std::make_unique<JackServer>("gone", 256);
    clitest::ScratchFolder folder;
    Child live({"live", "--set", "Freq=0.25", "--save-state", folder.path("saved.fxp"),
                "--connect-out", "system:playback_1,system:playback_2"},
               folder.path(""));
    ASSERT_TRUE(livetest::waitForConnection("velmaris:out_2", 20.0)) << live.err();
    server->stop();
    EXPECT_EQ(live.wait(20.0), 8) << live.err();
    EXPECT_NE(live.err().find("the JACK server stopped"), std::string::npos) << live.err();
    ASSERT_TRUE(clitest::exists(folder.path("saved.fxp")));
    const cli::Preset saved =
        cli::decodePreset(clitest::readFile(folder.path("saved.fxp")), cli::PresetKind::program);
    EXPECT_EQ(support::hex(saved.chunk), support::hex(support::chunkOf(0.25f, 0.5f, 1.0f)));
}

}  // namespace
