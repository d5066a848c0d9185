// The LV2 edition through our LV2 host, on either architecture: what a host
// may do with the descriptor, and the bits it gets back, compared with the
// VST edition given the same calls and with the reference model.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "lv2_support.h"
#include "random.h"

namespace lv2test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

using support::Dice;

using support::Layout;

struct Scenario {
    const char* name;
    double sampleRate;
    Signal signal;
    std::vector<Call> calls;
};

std::size_t longestCall(const std::vector<Call>& calls) {
    std::size_t longest = 1;
    for (const Call& call : calls) longest = std::max<std::size_t>(longest, call.frames);
    return longest;
}

// Runs every call of the scenario on a new LV2 instance and on its twins,
// comparing every output bit, and checks after each call that nothing but
// the call's frames of the outputs changed.
void runScenario(const Scenario& scenario, Layout layout, unsigned seed = 7) {
    SCOPED_TRACE(scenario.name);
    const std::size_t frames = longestCall(scenario.calls);
    Lv2Edition lv2(seed, scenario.sampleRate, frames);
    Expectation expected(seed, scenario.sampleRate, frames);
    const auto [outL, outR] = support::outputsIn(layout, lv2.inL.data(), lv2.inR.data(),
                                                 lv2.outL.data(), lv2.outR.data());
    lv2.plugin().connect(kOutL, outL);
    lv2.plugin().connect(kOutR, outR);
    InputSource source(scenario.signal, seed);
    Guarded* buffers[] = {&lv2.inL, &lv2.inR, &lv2.outL, &lv2.outR};
    for (std::size_t i = 0; i < scenario.calls.size(); ++i) {
        const Call& call = scenario.calls[i];
        for (std::size_t k = 0; k < frames; ++k) {
            lv2.inL.data()[k] = expected.inL.data()[k] = source.next();
            lv2.inR.data()[k] = expected.inR.data()[k] = source.next();
            lv2.outL.data()[k] = lv2.outR.data()[k] = Guarded::kGarbage;
        }
        std::vector<std::vector<float>> before;
        for (const Guarded* buffer : buffers)
            before.emplace_back(buffer->data(), buffer->data() + frames);

        expected.run(call);
        lv2.run(call);

        if (!expected.matches(outL, outR, call, static_cast<long>(i))) return;
        for (int b = 0; b < 4; ++b) {
            const bool written = buffers[b]->data() == outL || buffers[b]->data() == outR;
            const std::size_t untouchedFrom = written ? call.frames : 0;
            for (std::size_t k = untouchedFrom; k < frames; ++k)
                ASSERT_TRUE(sameBits(buffers[b]->data()[k], before[b][k]))
                    << "call " << i << " of " << call.frames << " frames changed frame " << k
                    << " of buffer " << b;
            ASSERT_TRUE(buffers[b]->guardsIntact()) << "call " << i << ", buffer " << b;
        }
    }
}

std::vector<Call> oneFrameRuns(std::size_t count, std::uint64_t seed) {
    Dice dice(seed);
    std::vector<Call> calls;
    Call call{1};
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 500 == 499) call = {1, dice.fraction(), dice.fraction(), dice.fraction()};
        calls.push_back(call);
    }
    return calls;
}

// Block sizes about the engine's own boundaries, empty runs among them, each
// with new controls.
std::vector<Call> mixedBlocks(std::uint64_t seed) {
    static constexpr std::uint32_t kSizes[] = {
        0,  1, 2,   3,   4,   5,   7,   8,   15,  16,  17,  31,   32,   33,   63, 64,
        65, 0, 127, 128, 129, 255, 256, 257, 511, 512, 513, 1000, 1024, 4096, 0,  1};
    Dice dice(seed);
    std::vector<Call> calls;
    for (int round = 0; round < 3; ++round)
        for (std::uint32_t frames : kSizes)
            calls.push_back({frames, dice.fraction(), dice.fraction(), dice.fraction()});
    return calls;
}

std::vector<Call> sameBlocks(std::uint32_t frames, std::size_t count, Call settings = {0}) {
    settings.frames = frames;
    return std::vector<Call>(count, settings);
}

// Values a host's control may carry beyond 0 to 1: the edition holds them to
// the range, and a NaN leaves the value it had, so the output stays finite.
std::vector<Call> outOfRangeControls() {
    static constexpr float kValues[] = {-1.0f,     1.5f,       2.0f, -0.25f, 1e30f, kNaN,
                                        kInfinity, -kInfinity, 0.0f, 1.0f,   0.5f,  -1e-30f};
    std::vector<Call> calls;
    for (float freq : kValues)
        for (float reso : {0.5f, -1.0f, 2.0f, kNaN})
            for (float output : {1.0f, -3.0f, 1e30f})
                calls.push_back({(calls.size() % 3 == 0) ? 1u : 48u, freq, reso, output});
    return calls;
}

std::vector<Scenario> scenarios() {
    return {
        {"one frame per run at 44100 Hz", 44100.0, Signal::noise, oneFrameRuns(3000, 1)},
        {"one frame per run of silence at 48000 Hz", 48000.0, Signal::silence,
         oneFrameRuns(1500, 2)},
        {"mixed blocks at 48000 Hz", 48000.0, Signal::mixed, mixedBlocks(3)},
        {"mixed blocks of tiny input at 8000 Hz", 8000.0, Signal::tiny, mixedBlocks(4)},
        {"mixed blocks of loud input at 192000 Hz", 192000.0, Signal::loud, mixedBlocks(5)},
        {"a rate no float holds exactly", 44100.3, Signal::noise, mixedBlocks(6)},
        {"one run of 2^20 frames", 96000.0, Signal::noise,
         sameBlocks(1u << 20, 2, {0, 0.8f, 0.9f})},
        {"silence in 64-frame blocks", 44100.0, Signal::silence, sameBlocks(64, 200)},
        {"controls outside 0 to 1", 44100.0, Signal::noise, outOfRangeControls()},
        {"non-finite input now and then", 48000.0, Signal::nonFinite, mixedBlocks(11)},
        {"non-finite input, one frame per run", 44100.0, Signal::nonFinite, oneFrameRuns(2000, 12)},
        {"a rate of 1 Hz", 1.0, Signal::noise, mixedBlocks(7)},
    };
}

class SameBits : public ::testing::TestWithParam<Layout> {};

TEST_P(SameBits, AsTheVstEditionAndTheModel) {
    for (const Scenario& scenario : scenarios()) runScenario(scenario, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Layouts, SameBits,
                         ::testing::Values(Layout::separate, Layout::inPlace, Layout::crossed),
                         [](const ::testing::TestParamInfo<Layout>& layout) -> std::string {
                             return support::layoutTestName(layout.param);
                         });

// A rate that is not a finite float above 0 gives no instance: with a NaN
// or minus infinity every output would be a NaN.
TEST(Descriptor, NoInstanceForARateThatIsNoRate) {
    const LV2_Descriptor* plugin = bundle().descriptor(0);
    ASSERT_NE(plugin, nullptr);
    for (double rate :
         {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::infinity(), 0.0, -0.0, -44100.0})
        EXPECT_EQ(plugin->instantiate(plugin, rate, bundle().path().c_str(), nullptr), nullptr)
            << rate;
}

// Controls outside 0 to 1 or not numbers, held where they enter: the
// output stays finite once the values are back in range, as the VST
// edition's does for the values in force.
TEST(Controls, OutOfRangeValuesKeepTheOutputFinite) {
    constexpr std::uint32_t kFrames = 512;
    for (float wild : {1.5f, 1e30f, kNaN, kInfinity, -kInfinity, -1.0f}) {
        SCOPED_TRACE(wild);
        Lv2Edition lv2(3, 48000.0, kFrames);
        InputSource source(Signal::noise, 3);
        for (int round = 0; round < 8; ++round) {
            for (std::uint32_t k = 0; k < kFrames; ++k) {
                lv2.inL.data()[k] = source.next();
                lv2.inR.data()[k] = source.next();
            }
            const float value = round < 2 ? wild : 0.5f;
            lv2.run({kFrames, value, value, value});
            ASSERT_TRUE(support::allFinite(lv2.outL.data(), kFrames)) << "run " << round;
            ASSERT_TRUE(support::allFinite(lv2.outR.data(), kFrames)) << "run " << round;
        }
    }
}

TEST(Descriptor, OnePluginWithEveryEntry) {
    const LV2_Descriptor* plugin = bundle().descriptor(0);
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->URI, "urn:quillmoth:velmaris");
    EXPECT_NE(plugin->instantiate, nullptr);
    EXPECT_NE(plugin->connect_port, nullptr);
    EXPECT_NE(plugin->activate, nullptr);
    EXPECT_NE(plugin->run, nullptr);
    EXPECT_NE(plugin->deactivate, nullptr);
    EXPECT_NE(plugin->cleanup, nullptr);
    ASSERT_NE(plugin->extension_data, nullptr);
    for (const char* uri : {"http://lv2plug.in/ns/ext/state#interface",
                            "http://lv2plug.in/ns/ext/options#interface", "", "urn:nothing"})
        EXPECT_EQ(plugin->extension_data(uri), nullptr) << uri;
    for (std::uint32_t index : {1u, 2u, 1000u, 0xffffffffu})
        EXPECT_EQ(bundle().descriptor(index), nullptr) << index;
}

// A run with an audio port missing filters nothing: it is the VST edition's
// call of 0 frames (the controls are read all the same), and the outputs
// that are connected carry silence. A missing control keeps the value the
// port last had, the default before any.
TEST(UnconnectedPorts, AnswerSafely) {
    constexpr std::uint32_t kFrames = 256;
    for (std::uint32_t missing = kInL; missing <= kOutput; ++missing) {
        SCOPED_TRACE("port " + std::to_string(missing) + " unconnected");
        Lv2Edition lv2(11, 44100.0, kFrames);
        Expectation expected(11, 44100.0, kFrames);
        InputSource source(Signal::noise, missing);
        const Call settings{kFrames, 0.25f, 0.75f, 0.5f};
        for (int round = 0; round < 4; ++round) {
            for (std::uint32_t k = 0; k < kFrames; ++k) {
                lv2.inL.data()[k] = expected.inL.data()[k] = source.next();
                lv2.inR.data()[k] = expected.inR.data()[k] = source.next();
                lv2.outL.data()[k] = lv2.outR.data()[k] = Guarded::kGarbage;
            }
            // Rounds 1 and 2 run without the port; round 3 has it back.
            const bool without = round == 1 || round == 2;
            lv2.plugin().connect(
                missing, without ? nullptr : [&]() -> void* {
                    switch (missing) {
                        case kInL: return lv2.inL.data();
                        case kInR: return lv2.inR.data();
                        case kOutL: return lv2.outL.data();
                        case kOutR: return lv2.outR.data();
                        default: return &lv2.controls[missing - kFreq];
                    }
                }());
            Call call = settings;
            if (round == 2 && missing >= kFreq) (&call.freq)[missing - kFreq] = 0.9f;
            Call vstCall = call;
            if (without && missing < kFreq) vstCall.frames = 0;
            if (round == 2 && missing >= kFreq)
                (&vstCall.freq)[missing - kFreq] = (&settings.freq)[missing - kFreq];
            expected.run(vstCall);
            lv2.run(call);
            if (without && missing < kFreq) {
                for (Guarded* out : {&lv2.outL, &lv2.outR}) {
                    if (missing == kOutL && out == &lv2.outL) continue;
                    if (missing == kOutR && out == &lv2.outR) continue;
                    for (std::uint32_t k = 0; k < kFrames; ++k)
                        ASSERT_EQ(bitsOf((*out)[k]), 0u) << "round " << round << ", frame " << k;
                }
            } else {
                ASSERT_TRUE(expected.matches(lv2.outL.data(), lv2.outR.data(), vstCall, round));
            }
            for (const Guarded* buffer : {&lv2.inL, &lv2.inR, &lv2.outL, &lv2.outR})
                ASSERT_TRUE(buffer->guardsIntact());
        }
    }
}

// A port index beyond the seven is ignored, whatever its pointer.
TEST(UnconnectedPorts, IndicesBeyondTheLastAreIgnored) {
    Lv2Edition lv2(3, 48000.0, 64);
    Expectation expected(3, 48000.0, 64);
    float stray = 1.0f;
    for (std::uint32_t port : {7u, 8u, 100u, 0xffffffffu}) lv2.plugin().connect(port, &stray);
    InputSource source(Signal::noise, 3);
    for (std::uint32_t k = 0; k < 64; ++k) {
        lv2.inL.data()[k] = expected.inL.data()[k] = source.next();
        lv2.inR.data()[k] = expected.inR.data()[k] = source.next();
    }
    lv2.run({64});
    expected.run({64});
    EXPECT_TRUE(expected.matches(lv2.outL.data(), lv2.outR.data(), {64}, 0));
    EXPECT_EQ(stray, 1.0f);
}

// A control a host never connects plays the table's start value, for each
// set of controls left out, the others connected to values of their own.
TEST(UnconnectedPorts, AControlNeverConnectedPlaysItsStartValue) {
    constexpr std::uint32_t kFrames = 64;
    const Call starts{kFrames};
    for (unsigned leftOut = 1; leftOut < 8; ++leftOut) {
        SCOPED_TRACE("controls left out (bits): " + std::to_string(leftOut));
        std::srand(9);
        host::lv2::Instance lv2(bundle(), 44100.0);
        Expectation expected(9, 44100.0, kFrames);
        Guarded outL(kFrames), outR(kFrames);
        float controls[3] = {0.2f, 0.9f, 0.4f};
        Call call = starts;
        for (std::uint32_t index = 0; index < 3; ++index)
            if (!(leftOut & (1u << index))) {
                lv2.connect(kFreq + index, &controls[index]);
                (&call.freq)[index] = controls[index];
            }
        lv2.connect(kInL, expected.inL.data());
        lv2.connect(kInR, expected.inR.data());
        lv2.connect(kOutL, outL.data());
        lv2.connect(kOutR, outR.data());
        lv2.activate();
        InputSource source(Signal::noise, leftOut);
        for (int round = 0; round < 3; ++round) {
            for (std::uint32_t k = 0; k < kFrames; ++k) {
                expected.inL.data()[k] = source.next();
                expected.inR.data()[k] = source.next();
            }
            lv2.run(kFrames);
            expected.run(call);
            ASSERT_TRUE(expected.matches(outL.data(), outR.data(), call, round));
        }
    }
}

// Everything the three parts give one instance, as a fresh one would.
std::vector<float> render(Lv2Edition& lv2, const std::vector<Call>& calls, std::uint64_t seed) {
    InputSource source(Signal::mixed, seed);
    std::vector<float> out;
    for (const Call& call : calls) {
        for (std::uint32_t k = 0; k < call.frames; ++k) {
            lv2.inL.data()[k] = source.next();
            lv2.inR.data()[k] = source.next();
        }
        lv2.run(call);
        out.insert(out.end(), lv2.outL.data(), lv2.outL.data() + call.frames);
        out.insert(out.end(), lv2.outR.data(), lv2.outR.data() + call.frames);
    }
    return out;
}

bool sameRender(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameBits<float>);
}

// LV2 asks a reactivated instance to forget its history: after deactivate
// and activate it renders what a new instance with its seeds renders.
TEST(Lifecycle, ReactivationStartsAfresh) {
    const std::vector<Call> calls = mixedBlocks(21);
    Lv2Edition fresh(5, 44100.0, 4096);
    const std::vector<float> first = render(fresh, calls, 1);

    Lv2Edition reused(5, 44100.0, 4096);
    render(reused, calls, 2);
    reused.plugin().deactivate();
    reused.plugin().activate();
    EXPECT_TRUE(sameRender(render(reused, calls, 1), first));
    reused.plugin().deactivate();
    reused.plugin().activate();
    EXPECT_TRUE(sameRender(render(reused, calls, 1), first));
}

// Hosts differ in what they call and when: no activation at all, activation
// after the ports, ports moved between runs.
TEST(Lifecycle, AnyOrderAHostMayUse) {
    for (int i = 0; i < 3; ++i) {
        std::srand(1);
        host::lv2::Instance unused(bundle(), 44100.0);  // instantiate, cleanup
    }
    {
        std::srand(1);
        host::lv2::Instance instance(bundle(), 44100.0);
        instance.activate();
        instance.deactivate();
    }
    // Run without activate, and ports connected in reverse order, each to
    // a new buffer between runs: every run gives the twins' bits.
    Expectation expected(9, 44100.0, 512);
    std::srand(9);
    host::lv2::Instance instance(bundle(), 44100.0);
    InputSource source(Signal::noise, 9);
    float controls[3] = {0.4f, 0.6f, 0.8f};
    for (int run = 0; run < 6; ++run) {
        Guarded inL(512), inR(512), outL(512), outR(512);
        for (std::uint32_t k = 0; k < 512; ++k) {
            inL.data()[k] = expected.inL.data()[k] = source.next();
            inR.data()[k] = expected.inR.data()[k] = source.next();
        }
        instance.connect(kOutput, &controls[2]);
        instance.connect(kReso, &controls[1]);
        instance.connect(kFreq, &controls[0]);
        instance.connect(kOutR, outR.data());
        instance.connect(kOutL, outL.data());
        instance.connect(kInR, inR.data());
        instance.connect(kInL, inL.data());
        const Call call{static_cast<std::uint32_t>(run * 100), controls[0], controls[1],
                        controls[2]};
        instance.run(call.frames);
        expected.run(call);
        ASSERT_TRUE(expected.matches(outL.data(), outR.data(), call, run));
        for (const Guarded* buffer : {&inL, &inR, &outL, &outR})
            ASSERT_TRUE(buffer->guardsIntact());
        if (run == 2) instance.activate();  // late, between runs
    }
}

// Instances share nothing: many alive at once, run in a shuffled order with
// their own block sizes and settings, and cleaned up in a shuffled order
// while others run, each gives the bits of its own VST twin (created in the
// same order, so drawing the same seeds).
TEST(Lifecycle, ManyInstancesShareNothing) {
    constexpr int kInstances = 48;
    constexpr std::size_t kFrames = 300;
    std::vector<std::unique_ptr<Lv2Edition>> lv2;
    std::vector<std::unique_ptr<Expectation>> expected;
    for (int i = 0; i < kInstances; ++i) {
        lv2.push_back(std::make_unique<Lv2Edition>(100 + i, 44100.0 + 1000.0 * i, kFrames));
        expected.push_back(std::make_unique<Expectation>(100 + i, 44100.0 + 1000.0 * i, kFrames));
    }
    Dice dice(13);
    std::vector<InputSource> sources;
    for (int i = 0; i < kInstances; ++i) sources.emplace_back(Signal::mixed, i);
    std::vector<int> alive(kInstances);
    for (int i = 0; i < kInstances; ++i) alive[i] = i;
    long calls = 0;
    while (!alive.empty()) {
        const std::size_t pick = dice.next() % alive.size();
        const int i = alive[pick];
        if (dice.next() % 16 == 0) {
            lv2[i].reset();
            alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(pick));
            continue;
        }
        const Call call{static_cast<std::uint32_t>(dice.next() % (kFrames + 1)), dice.fraction(),
                        dice.fraction(), dice.fraction()};
        for (std::uint32_t k = 0; k < call.frames; ++k) {
            lv2[i]->inL.data()[k] = expected[i]->inL.data()[k] = sources[i].next();
            lv2[i]->inR.data()[k] = expected[i]->inR.data()[k] = sources[i].next();
        }
        lv2[i]->run(call);
        expected[i]->run(call);
        ASSERT_TRUE(expected[i]->matches(lv2[i]->outL.data(), lv2[i]->outR.data(), call, calls++))
            << "instance " << i;
    }
}

// A null handle from a host gets no crash.
TEST(Lifecycle, NullHandleIsIgnored) {
    const LV2_Descriptor* plugin = bundle().descriptor(0);
    float sample = 0.0f;
    plugin->connect_port(nullptr, kInL, &sample);
    plugin->activate(nullptr);
    plugin->run(nullptr, 1);
    plugin->deactivate(nullptr);
    plugin->cleanup(nullptr);
    SUCCEED();
}

}  // namespace
}  // namespace lv2test
