// The CLAP edition through our CLAP host, on every deliverable (both Linux
// architectures, and the Windows ones under Wine): the factory, the
// extensions, the parameters and their texts, the state through streams
// that move one byte at a time, and the bits of every process call on both
// sample sizes, compared with the VST edition fed the same parts (the block
// cut where an event changes a value) and with the reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "clap_driver.h"
#include "held_values.h"
#include "layout.h"
#include "plugin.h"
#include "random.h"
#include "reference_engine.h"
#include "same_bits.h"

namespace {

using support::ClapDriver;
using support::ClapEvents;
using support::ClapHost;
using support::ClapInputStream;
using support::ClapOutputStream;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr const char* kPluginId = "com.quillmoth.velmaris";

// The library is opened on the first call and then shared by every test here. As a function-local
// static it outlives the drivers the tests hold on their stacks, and those drivers use code and
// records inside it.
const host::ClapLibrary& clapLibrary() {
    static host::ClapLibrary library(host::defaultClapPath());
    return library;
}

// A CLAP instance made right after srand(seed), so its noise seeds are known.
std::unique_ptr<ClapDriver> seededClap(unsigned seed, const ClapHost* host = nullptr) {
    // The driver is built before the seed is set, so nothing its construction does can take
    // numbers from the seeded sequence. Only create() runs between srand and the return; a call to
    // rand put in between would shift the seeds and part this instance from its Twins.
    auto driver = std::make_unique<ClapDriver>(clapLibrary(), support::EntryCaller{}, host);
    std::srand(seed);
    driver->create();
    return driver;
}

// --- the parts a block is cut into, and the twins that run them -------------

struct Values {
    // Indexed by parameter id. The defaults are the plug-in's own start values, so a default
    // Values describes a new instance.
    float value[3] = {0.5f, 0.5f, 1.0f};
};

// The events a host passes are ours when they set one of our parameters in
// the core space; the part boundaries are where one of them changes a value
// (an event before the previous one counts at the previous one, one past the
// end after the block).
struct Part {
    // The lengths of a block's parts add up to the block. Zero occurs only as the single part of
    // an empty block.
    std::uint32_t frames;
    Values values;
};

// The order of the tests matters: param_id lies after the header, so it may be read only once type
// and size have shown that the event is long enough to have one. An event that claims to be a
// parameter value but has only the size of a header stops at the size test.
bool countsAsChange(const clap::EventParamValue& event) {
    return event.header.space_id == clap::kCoreEventSpace &&
           event.header.type == clap::kEventParamValue &&
           event.header.size >= sizeof(clap::EventParamValue) && event.param_id < 3;
}

// Walks the events once, closing a part where a change falls later than the last cut. With 100
// frames, a change of parameter 0 to 0.25 at 40 and then one of parameter 1 to 0.75 at 20 give 40
// frames with the old values and 60 with both new ones. inForce is read and written: it comes in
// with the values before the block and leaves with those after it, ready for the next call.
std::vector<Part> partsOf(std::uint32_t frames, const ClapEvents& events, Values& inForce) {
    std::vector<Part> parts;
    std::uint32_t start = 0;
    std::uint32_t latest = 0;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const clap::EventParamValue& event = events[k];
        // Held to 0 to 1; a NaN is no value.
        if (!countsAsChange(event) || std::isnan(event.value)) continue;
        // std::max and std::min would hand a NaN through unchanged, which is why it is dropped
        // before this line. A negative zero passes as it is, since it is not less than 0.0.
        const auto value = static_cast<float>(std::min(std::max(event.value, 0.0), 1.0));
        float& current = inForce.value[event.param_id];
        // Compared after the rounding to float and by bits, so two doubles that round to one float
        // make no cut, while going from 0.0 to -0.0 does. A skipped event leaves latest alone too:
        // after a repeated value at 80, a real change at 30 still counts at 30.
        if (support::bitsOf(current) == support::bitsOf(value)) continue;
        // Raised to the latest change first and then cut to the block's length, so the offsets
        // never run backwards and never pass the end. A change at or past the end gets at ==
        // frames and acts from the next block on.
        const std::uint32_t at = std::min(std::max(event.header.time, latest), frames);
        // Further changes at the offset of the last cut only update inForce; they make no part of
        // zero frames. The part pushed here must take its copy of inForce before the new value is
        // stored below.
        if (at > start) {
            parts.push_back({at - start, inForce});
            start = at;
        }
        current = value;
        latest = at;
    }
    // An empty block still yields one part of 0 frames with its changes applied, so the twins are
    // called for it as well. If a change at the end has already closed the last part, nothing is
    // left to add.
    if (start < frames || parts.empty()) parts.push_back({frames - start, inForce});
    return parts;
}

// The VST edition and the reference model from the same seeds as a CLAP
// instance, at its rate, with the values it has.
template <typename Sample>
class Twins {
public:
    // Model and VST instance are each seeded on their own from the same number, so neither uses up
    // the other's random values. The start values are only kept here; run() sends them with each
    // part. They must equal what the CLAP instance holds at this moment, and its audio history
    // must be as fresh as theirs.
    Twins(unsigned seed, float rate, Values start = {}) : inForce(start) {
        model = reference::modelAfterSrand(seed);
        model.sampleRate = rate;
        vst = support::seededInstance(support::library(), seed);
        vst->setSampleRate(rate);
        vst->resume();
    }

    // Runs the block's parts on both; the outputs go to vstOut and modelOut.
    void run(const std::vector<Sample>& inL, const std::vector<Sample>& inR, std::uint32_t frames,
             const ClapEvents& events) {
        // The process calls take pointers to non-const samples, so they get copies and the
        // caller's input stays as it was. The vectors passed in may be longer than the block but
        // must hold at least frames samples.
        std::vector<Sample> l(inL.begin(), inL.begin() + frames);
        std::vector<Sample> r(inR.begin(), inR.begin() + frames);
        // Sized to this block, so the results of the block before are gone. matches() may
        // therefore be asked for no more frames than the latest run() had.
        for (auto* out : {&vstL, &vstR, &modelL, &modelR}) out->assign(frames, Sample(0));
        std::uint32_t done = 0;
        // partsOf has worked through the whole block, and inForce already holds the values after
        // it, before the first part runs. Inside the loop only part.values is right for the part
        // at hand.
        for (const Part& part : partsOf(frames, events, inForce)) {
            Sample* inputs[2] = {l.data() + done, r.data() + done};
            Sample* vstOutputs[2] = {vstL.data() + done, vstR.data() + done};
            Sample* modelOutputs[2] = {modelL.data() + done, modelR.data() + done};
            for (int index = 0; index < 3; ++index)
                vst->setParameter(index, part.values.value[index]);
            model.paramFreq = part.values.value[0];
            model.paramReso = part.values.value[1];
            model.paramOutput = part.values.value[2];
            const auto count = static_cast<std::int32_t>(part.frames);
            // Resolved at compile time because the calls for the two sample sizes take different
            // pointer types; an ordinary if would have to compile both branches for each Sample.
            if constexpr (sizeof(Sample) == 4) {
                vst->processReplacing(inputs, vstOutputs, count);
                model.processReplacing(inputs, modelOutputs, count);
            } else {
                vst->processDoubleReplacing(inputs, vstOutputs, count);
                model.processDoubleReplacing(inputs, modelOutputs, count);
            }
            done += part.frames;
        }
    }

    // The first difference of the CLAP outputs from either, as a failure.
    ::testing::AssertionResult matches(const Sample* outL, const Sample* outR,
                                       std::uint32_t frames) const {
        // Frames on the outside and channels within, so the difference reported is the earliest in
        // time. Later ones often just follow from it, as the engine carries its history from frame
        // to frame.
        for (std::uint32_t k = 0; k < frames; ++k)
            for (int channel = 0; channel < 2; ++channel) {
                const Sample got = channel == 0 ? outL[k] : outR[k];
                const Sample vstValue = channel == 0 ? vstL[k] : vstR[k];
                const Sample modelValue = channel == 0 ? modelL[k] : modelR[k];
                if (!support::sameBits(got, vstValue) || !support::sameBits(got, modelValue))
                    return ::testing::AssertionFailure()
                           << "frame " << k << (channel == 0 ? " left" : " right") << ": CLAP "
                           << got << ", VST " << vstValue << ", model " << modelValue;
            }
        return ::testing::AssertionSuccess();
    }

    // Public because tests compare it with the values the CLAP instance reports after a run, and
    // pass it on as the start values of the next Twins when an instance is activated again or
    // reset.
    Values inForce;

private:
    std::unique_ptr<host::vst2::Instance> vst;
    reference::Engine model;
    std::vector<Sample> vstL, vstR, modelL, modelR;
};

// --- host buffers ----------------------------------------------------------------

// Stereo buffers with guard zones that show a write past the frames.
template <typename Sample>
class Buffers {
public:
    static constexpr std::size_t kGuard = 32;
    // Each buffer is guard, frames, guard. For 64 frames that is 128 samples with the audio at 32
    // to 95; in() and out() return the address of sample 32, so a write just before or after the
    // audio lands in a guard.
    explicit Buffers(std::size_t frames) : length(frames) {
        for (auto* channel : {&inL, &inR, &outL, &outR})
            channel->assign(frames + 2 * kGuard, sentinel());
    }
    Sample* in(int channel) { return (channel == 0 ? inL : inR).data() + kGuard; }
    Sample* out(int channel) { return (channel == 0 ? outL : outR).data() + kGuard; }
    // Everything from frames on of every buffer, and the guards, as first set.
    bool untouchedFrom(std::size_t frames) const {
        // The inputs are checked along with the outputs, since an in-place call writes into them.
        // With frames 0 the whole of each buffer must still hold the sentinel, which is how the
        // tests show that a refused call wrote nothing.
        for (const auto* channel : {&inL, &inR, &outL, &outR}) {
            for (std::size_t k = 0; k < kGuard; ++k)
                if (!isSentinel((*channel)[k])) return false;
            // Starts right behind the audio of the current block, not at the rear guard. In
            // buffers for 256 frames a block of 10 has samples 42 to 319 checked here.
            for (std::size_t k = kGuard + frames; k < channel->size(); ++k)
                if (!isSentinel((*channel)[k])) return false;
        }
        return true;
    }
    // A value other than the sentinel, put where the plug-in has to write. A frame it leaves out
    // then shows up as a difference from the twins rather than passing as a leftover of the
    // previous block.
    void fillOutputs(std::size_t frames) {
        for (std::size_t k = 0; k < frames; ++k) out(0)[k] = out(1)[k] = Sample(-12345.678);
    }
    // A longer block before this one left audio behind the end of the current one. Setting those
    // samples back must come before the process call, or untouchedFrom() would report the old
    // audio as a stray write.
    void clearAfter(std::size_t frames) {
        for (auto* channel : {&inL, &inR, &outL, &outR})
            for (std::size_t k = kGuard + frames; k < channel->size(); ++k)
                (*channel)[k] = sentinel();
    }

    // A whole number that float and double both hold exactly, so the comparison by bits works for
    // either sample size.
    static Sample sentinel() { return Sample(-9.75e3); }
    static bool isSentinel(Sample value) {
        return support::bitsOf(value) == support::bitsOf(sentinel());
    }

private:
    std::size_t length;
    std::vector<Sample> inL, inR, outL, outR;
};

// --- the scenarios -----------------------------------------------------------------

struct Block {
    std::uint32_t frames;
    ClapEvents events;
};

// The blocks run in order on one instance, so values and audio history carry over from block to
// block and a fault in one may first be heard in the next.
struct Scenario {
    const char* name;
    double rate;
    std::vector<Block> blocks;
};

// How a scenario's blocks are drawn.
struct Mix {
    // Both limits can themselves be drawn. Each percentage below is compared with its own roll of
    // 0 to 99, so 0 means never and 100 always, and one event may meet several of them.
    std::uint32_t maxFrames;
    std::uint32_t maxEvents;
    int unsortedPercent = 0;  // an event earlier than the one before
    int repeatPercent = 0;    // the value already in force
    int pastEndPercent = 0;   // at or after the end of the block
    int otherPercent = 0;     // an event that is not ours
    // The chance that the running time is not moved on, which puts the event at the offset of the
    // one before unless another roll moves it.
    int sameOffsetPercent = 0;
};

// The same seed and mix give the same blocks on every run, so a failure can be repeated from the
// scenario's name and block number. The draws share one sequence: adding or reordering one changes
// everything drawn after it.
std::vector<Block> drawnBlocks(std::uint64_t seed, std::size_t count, const Mix& mix) {
    support::Dice dice(seed);
    std::vector<Block> blocks;
    Values inForce;
    for (std::size_t b = 0; b < count; ++b) {
        Block block{static_cast<std::uint32_t>(dice.below(mix.maxFrames + 1)), {}};
        const std::size_t events = mix.maxEvents ? dice.below(mix.maxEvents + 1) : 0;
        std::uint32_t time = 0;
        for (std::size_t e = 0; e < events; ++e) {
            const auto roll = [&dice] { return static_cast<int>(dice.below(100)); };
            // The step grows with the block: with 300 frames it is 0 to 76. The time is not held
            // to the block, so a run of events may also pass the end without the roll for that.
            if (roll() >= mix.sameOffsetPercent)
                time += static_cast<std::uint32_t>(dice.below(block.frames / 4 + 2));
            std::uint32_t at = time;
            // Only this event goes back; time stays, and the next event steps on from it. The roll
            // for the end of the block comes after and overrides this one.
            if (roll() < mix.unsortedPercent) at = static_cast<std::uint32_t>(dice.below(time + 1));
            if (roll() < mix.pastEndPercent)
                at = block.frames + static_cast<std::uint32_t>(dice.below(3));
            const auto id = static_cast<clap::Id>(dice.below(3));
            // Each kind fails a different test of countsAsChange: wrong type, wrong space, ids 3
            // to 5, the invalid id, a note, and a value event with the size of a bare header. All
            // must leave the values and the cuts as if they had not been sent.
            if (roll() < mix.otherPercent) {
                switch (dice.below(6)) {
                    case 0:
                        block.events.value(at, id, dice.fraction(), clap::kEventParamMod);
                        break;
                    case 1:
                        block.events.value(at, id, dice.fraction(), clap::kEventParamValue, 1);
                        break;
                    case 2: block.events.value(at, 3 + id, dice.fraction()); break;
                    case 3: block.events.value(at, clap::kInvalidId, dice.fraction()); break;
                    case 4: block.events.other(at, clap::kEventNoteOn, 40); break;
                    default:
                        block.events.other(at, clap::kEventParamValue, sizeof(clap::EventHeader));
                        break;
                }
                continue;
            }
            // inForce is brought up to date only after the block, so a repeat sends the value from
            // the block's start. If an earlier event of the same block has moved that parameter,
            // the repeat moves it back.
            const float value = roll() < mix.repeatPercent ? inForce.value[id] : dice.fraction();
            block.events.value(at, id, value);
        }
        // Called for what it does to inForce; the parts themselves are not needed here. Without it
        // the repeats of later blocks would be drawn from the start values.
        partsOf(block.frames, block.events, inForce);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Many changes at one offset, more than the edition collects at a time.
Block crowdedOffset(std::uint32_t frames, std::uint32_t offset, std::size_t changes) {
    // Ids go round in threes and values in twos, so each parameter alternates between 0.25 and
    // 0.75 and its every later event is a real change. All share one offset and make at most one
    // cut, where the last values count: 201 changes end with 0.25, 0.75 and 0.25.
    Block block{frames, {}};
    for (std::size_t k = 0; k < changes; ++k)
        block.events.value(offset, static_cast<clap::Id>(k % 3), 0.25f + 0.5f * float(k % 2));
    return block;
}

// The numbers in braces fill Mix in the order of its fields. {256, 12, 0, 60, 0, 0, 20} draws up
// to 256 frames and 12 events, with 60 percent repeats and 20 percent at an unchanged offset;
// fields left out stay 0.
std::vector<Scenario> scenarios() {
    std::vector<Scenario> all = {
        {"no events, blocks of 0 to 600 frames", 44100.0, drawnBlocks(1, 60, {600, 0})},
        {"a few changes per block", 48000.0, drawnBlocks(2, 60, {512, 4})},
        {"changes that leave values as they are", 48000.0,
         drawnBlocks(3, 60, {256, 12, 0, 60, 0, 0, 20})},
        {"events out of order and past the end", 96000.0, drawnBlocks(4, 60, {300, 10, 30, 0, 20})},
        {"events that are not ours among them", 44100.0,
         drawnBlocks(5, 60, {300, 16, 0, 10, 0, 50})},
        {"hundreds of changes in a block", 44100.0,
         drawnBlocks(6, 12, {4096, 600, 5, 20, 5, 10, 40})},
        {"one-frame and empty blocks with changes", 8000.0, drawnBlocks(7, 200, {1, 3, 0, 0, 30})},
        {"a rate no float holds exactly", 44100.3, drawnBlocks(8, 40, {512, 6})},
    };
    // The offsets cover the first frame, the inside, the last frame (255) and the end (256) of a
    // block, and an empty block. Changes at 256 and in the empty block are heard only in the block
    // that follows, so the order of these blocks matters.
    Scenario crowded{"more changes at one offset than are collected at once", 48000.0, {}};
    crowded.blocks.push_back(crowdedOffset(256, 0, 201));
    crowded.blocks.push_back(crowdedOffset(256, 100, 200));
    crowded.blocks.push_back(crowdedOffset(256, 256, 130));
    crowded.blocks.push_back(crowdedOffset(0, 0, 65));
    crowded.blocks.push_back(crowdedOffset(256, 255, 64));
    crowded.blocks.push_back(crowdedOffset(256, 7, 63));
    all.push_back(std::move(crowded));
    return all;
}

using support::Layout;

// Runs all blocks on one CLAP instance and on twins made from the same seed, and compares after
// each block. A fatal assertion leaves only this function, so the caller has to ask whether one
// failed.
template <typename Sample>
void runScenario(const Scenario& scenario, Layout layout, unsigned seed) {
    SCOPED_TRACE(scenario.name);
    // Starts at 1 so that the frame range given to activate, from 1 to longest, is valid even if
    // every block were empty.
    std::uint32_t longest = 1;
    for (const Block& block : scenario.blocks) longest = std::max(longest, block.frames);
    auto clap = seededClap(seed);
    ASSERT_TRUE(clap->activate(scenario.rate, 1, longest));
    ASSERT_TRUE(clap->startProcessing());
    // The CLAP instance gets the rate as a double and the twins get it rounded to float. At
    // 44100.3 the bits can agree only if the CLAP edition arrives at the same float.
    Twins<Sample> twins(seed, static_cast<float>(scenario.rate));
    Buffers<Sample> buffers(longest);
    support::Dice dice(seed);
    std::vector<Sample> inL(longest), inR(longest);
    for (std::size_t b = 0; b < scenario.blocks.size(); ++b) {
        const Block& block = scenario.blocks[b];
        SCOPED_TRACE("block " + std::to_string(b) + " of " + std::to_string(block.frames) +
                     " frames, " + std::to_string(block.events.size()) + " events");
        for (std::uint32_t k = 0; k < block.frames; ++k) {
            // The input is kept a second time outside the buffers, because in the in-place and
            // crossed layouts the process call writes its output over it and the twins still need
            // the original samples.
            inL[k] = buffers.in(0)[k] = static_cast<Sample>(dice.unit());
            inR[k] = buffers.in(1)[k] = static_cast<Sample>(dice.unit() * 0.5);
        }
        buffers.fillOutputs(block.frames);
        buffers.clearAfter(block.frames);
        Sample* inputs[2] = {buffers.in(0), buffers.in(1)};
        const auto outputs =
            support::outputsIn(layout, inputs[0], inputs[1], buffers.out(0), buffers.out(1));
        // The output pointers may be those of the input buffers, depending on the layout, so the
        // results are read through written and not through buffers.out().
        Sample* written[2] = {outputs[0], outputs[1]};
        // Set before the call so that a plug-in which never touches the mask is caught; starting
        // from 0 would hide that.
        std::uint64_t mask = 1;
        ASSERT_EQ(clap->process(inputs, written, block.frames, block.events.list(), &mask),
                  clap::kProcessContinue);
        EXPECT_EQ(mask, 0u) << "the output's constant_mask is not cleared";
        twins.run(inL, inR, block.frames, block.events);
        ASSERT_TRUE(twins.matches(written[0], written[1], block.frames));
        ASSERT_TRUE(buffers.untouchedFrom(block.frames));
    }
    // Changes at the very end of the last block are not heard in any output, so the values
    // themselves are compared, by bits.
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(support::bitsOf(static_cast<float>(clap->paramValue(index))),
                  support::bitsOf(twins.inForce.value[index]))
            << "parameter " << index << " after the last block";
}

class ClapProcess : public ::testing::TestWithParam<std::tuple<int, Layout>> {};

TEST_P(ClapProcess, SameBitsAsTheVstEditionFedTheSamePartsAndAsTheModel) {
    const auto [sampleBits, layout] = GetParam();
    // Raised before each use, so every scenario has noise seeds and input of its own, beginning
    // with 12, and they are the same for each sample size and layout.
    unsigned seed = 11;
    for (const Scenario& scenario : scenarios()) {
        if (sampleBits == 32)
            runScenario<float>(scenario, layout, ++seed);
        else
            runScenario<double>(scenario, layout, ++seed);
        // An ASSERT in runScenario returns from that function alone. Without this check the
        // remaining scenarios would go on after a failure.
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(SampleSizesAndLayouts, ClapProcess,
                         ::testing::Combine(::testing::Values(32, 64),
                                            ::testing::Values(Layout::separate, Layout::inPlace,
                                                              Layout::crossed)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Layout>>& test) {
                             return "Data" + std::to_string(std::get<0>(test.param)) +
                                    support::layoutTestName(std::get<1>(test.param));
                         });

// --- the factory and the record ------------------------------------------------------

TEST(ClapFactory, OnePluginWithItsDescriptor) {
    const clap::PluginEntry* entry = clapLibrary().entry();
    EXPECT_EQ(entry->clap_version.major, 1u);
    EXPECT_EQ(entry->get_factory("clap.plugin-factory-nothing"), nullptr);
    EXPECT_EQ(entry->get_factory(""), nullptr);
    EXPECT_EQ(entry->get_factory(nullptr), nullptr);
    ClapDriver clap(clapLibrary());
    ASSERT_EQ(clap.pluginCount(), 1u);
    const clap::PluginDescriptor* descriptor = clap.descriptor(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->clap_version.major, 1u);
    EXPECT_STREQ(descriptor->id, kPluginId);
    EXPECT_STREQ(descriptor->name, "Velmaris");
    EXPECT_STREQ(descriptor->vendor, "quillmoth");
    EXPECT_STREQ(descriptor->version, VELMARIS_VERSION);
    ASSERT_NE(descriptor->description, nullptr);
    EXPECT_GT(std::strlen(descriptor->description), 10u);
    EXPECT_EQ(std::strchr(descriptor->description, '\n'), nullptr) << "one line";
    for (const char* text : {descriptor->url, descriptor->manual_url, descriptor->support_url})
        EXPECT_NE(text, nullptr);
    // The list ends with a null pointer and carries no count. The equality below fixes the order
    // of the features as well as their names.
    std::vector<std::string> features;
    for (const char* const* feature = descriptor->features; feature && *feature; ++feature)
        features.push_back(*feature);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "filter", "stereo"}));
    for (std::uint32_t index : {1u, 2u, 0xFFFFFFFFu}) EXPECT_EQ(clap.descriptor(index), nullptr);
}

TEST(ClapFactory, CreatePluginCallsNothingOfTheHostAndRefusesWhatIsNotOurs) {
    ClapHost host;
    ClapDriver clap(clapLibrary(), {}, &host);
    const clap::PluginFactory* factory = clap.pluginFactory();
    // The ids lie close to the real one, one longer and one a mere beginning of it, so a
    // comparison of prefixes would be caught.
    for (const char* id :
         {"com.quillmoth.velmaris2", "com.quillmoth", "", "urn:quillmoth:velmaris"})
        EXPECT_EQ(factory->create_plugin(factory, host.host(), id), nullptr) << id;
    EXPECT_EQ(factory->create_plugin(factory, host.host(), nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, kPluginId), nullptr);
    // A copy of a working host with only its version changed, so the refusal can come only from
    // the major version.
    clap::Host future = *host.host();
    future.clap_version = {2, 0, 0};
    EXPECT_EQ(factory->create_plugin(factory, &future, kPluginId), nullptr);

    // Made through the factory itself and not through the driver, so this test has to destroy it.
    // The host's call count is read before init, because calling the host is ruled out only up to
    // there.
    const clap::Plugin* plugin = factory->create_plugin(factory, host.host(), kPluginId);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(host.calls, 0) << "create_plugin called the host";
    EXPECT_STREQ(plugin->desc->id, kPluginId);
    EXPECT_TRUE(plugin->init(plugin));
    plugin->destroy(plugin);
}

TEST(ClapExtensions, OursAndNoOthers) {
    auto clap = seededClap(1);
    for (const char* id : {"clap.audio-ports", "clap.params", "clap.state", "clap.latency"})
        EXPECT_NE(clap->extension(id), nullptr) << id;
    for (const char* id : {"clap.note-ports", "clap.gui", "clap.audio-ports-config", "", "clap"})
        EXPECT_EQ(clap->extension(id), nullptr) << id;
    EXPECT_EQ(clap->extension(nullptr), nullptr);
    const auto* latency = static_cast<const clap::PluginLatency*>(clap->extension("clap.latency"));
    EXPECT_EQ(latency->get(clap->handle()), 0u);
    clap->onMainThread();
}

TEST(ClapAudioPorts, OneStereoMainPortEachWayEachTheOthersInPlacePair) {
    auto clap = seededClap(1);
    clap::AudioPortInfo in{}, out{};
    ASSERT_EQ(clap->portCount(true), 1u);
    ASSERT_EQ(clap->portCount(false), 1u);
    ASSERT_TRUE(clap->portInfo(0, true, &in));
    ASSERT_TRUE(clap->portInfo(0, false, &out));
    for (const clap::AudioPortInfo* port : {&in, &out}) {
        EXPECT_EQ(port->channel_count, 2u);
        EXPECT_STREQ(port->port_type, "stereo");
        EXPECT_TRUE(port->flags & clap::kAudioPortIsMain);
        EXPECT_TRUE(port->flags & clap::kAudioPortSupports64Bits);
        EXPECT_FALSE(port->flags & clap::kAudioPortPrefers64Bits);
        EXPECT_GT(std::strlen(port->name), 0u);
    }
    // in_place_pair names the id of the port on the other side. The pair tells a host that it may
    // hand over one buffer for both, as the in-place scenarios do.
    EXPECT_NE(in.id, out.id);
    EXPECT_EQ(in.in_place_pair, out.id);
    EXPECT_EQ(out.in_place_pair, in.id);
    for (std::uint32_t index : {1u, 2u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(clap->portInfo(index, true, &in));
        EXPECT_FALSE(clap->portInfo(index, false, &out));
    }
    EXPECT_FALSE(clap->portInfo(0, true, nullptr));
}

// --- parameters ------------------------------------------------------------------

TEST(ClapParams, TheTableWithItsStartValuesAutomatableNotModulatable) {
    struct Expected {
        const char* name;
        double start;
    };
    const Expected expected[] = {{"Freq", 0.5}, {"Reso", 0.5}, {"Output", 1.0}};
    auto clap = seededClap(1);
    ASSERT_EQ(clap->paramCount(), 3u);
    for (std::uint32_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(expected[index].name);
        clap::ParamInfo info;
        // Filled with a pattern first, so a field the plug-in leaves unset, or a string without
        // its end, does not pass as zero or empty by chance.
        std::memset(&info, 0x5A, sizeof info);
        ASSERT_TRUE(clap->paramInfo(index, &info));
        EXPECT_EQ(info.id, index);
        EXPECT_STREQ(info.name, expected[index].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, 1.0);
        EXPECT_EQ(info.default_value, expected[index].start);
        // Compared as a whole and not bit by bit: any further flag, such as one for modulation,
        // fails here.
        EXPECT_EQ(info.flags, std::uint32_t{clap::kParamIsAutomatable});
        EXPECT_EQ(clap->paramValue(index), expected[index].start);
    }
    clap::ParamInfo info{};
    for (std::uint32_t index : {3u, 4u, 0xFFFFFFFFu}) EXPECT_FALSE(clap->paramInfo(index, &info));
    EXPECT_FALSE(clap->paramInfo(0, nullptr));
    double value = 7.0;
    for (clap::Id id : {3u, 100u, clap::kInvalidId}) EXPECT_FALSE(clap->paramValue(id, &value));
    EXPECT_EQ(value, 7.0);
    EXPECT_FALSE(clap->paramValue(0, nullptr));
}

TEST(ClapParams, TextsAreTheVstEditionsAndReadBackToValuesWithTheSameText) {
    const float values[] = {0.0f, 0.5f, 1.0f,      0.123456789f, 1e-7f,     0.99999994f, -0.5f,
                            2.0f, kNaN, kInfinity, -kInfinity,   123456.0f, 1e30f,       -0.0f};
    auto clap = seededClap(1);
    host::vst2::Instance vst(support::library());
    for (int index = 0; index < 3; ++index)
        for (float value : values) {
            SCOPED_TRACE("parameter " + std::to_string(index) + ", " + std::to_string(value));
            vst.setParameter(index, value);
            const std::string expected = vst.text(vst::effGetParamDisplay, index);
            char text[64];
            ASSERT_TRUE(clap->valueToText(index, value, text, sizeof text));
            EXPECT_EQ(std::string(text), expected);
            double read = -1.0;
            // Only values in the range are read back, since text_to_value holds its result to 0 to
            // 1. A NaN fails both comparisons, while -0.0 meets them and is read back too.
            if (value >= 0.0f && value <= 1.0f) {
                ASSERT_TRUE(clap->textToValue(index, text, &read));
                char again[64];
                // Text is compared with text, not value with value: 0.123456789 is shown as
                // 0.123456, so the number read back may differ from the first one while its text
                // may not.
                ASSERT_TRUE(clap->valueToText(index, read, again, sizeof again));
                EXPECT_STREQ(again, text);
            }
        }
    struct Reading {
        const char* text;
        bool read;
        double value;
    };
    // Spaces around a number are accepted and a number outside the range is held to it, so "2"
    // reads as 1. Anything left over after the number, and the words for NaN and infinity, are
    // refused, and then the -7.0 put in before must still be there.
    const Reading readings[] = {{"0.5", true, 0.5}, {" 0.25 ", true, 0.25}, {"2", true, 1.0},
                                {"-1", true, 0.0},  {"1", true, 1.0},       {"abc", false, 0},
                                {"", false, 0},     {"0.5x", false, 0},     {"nan", false, 0},
                                {"inf", false, 0}};
    for (const Reading& reading : readings) {
        double value = -7.0;
        EXPECT_EQ(clap->textToValue(1, reading.text, &value), reading.read) << reading.text;
        EXPECT_EQ(value, reading.read ? reading.value : -7.0) << reading.text;
    }
    double value = -7.0;
    EXPECT_FALSE(clap->textToValue(1, nullptr, &value));
    EXPECT_FALSE(clap->textToValue(3, "0.5", &value));
    EXPECT_FALSE(clap->textToValue(0, "0.5", nullptr));
    char text[16];
    EXPECT_FALSE(clap->valueToText(3, 0.5, text, sizeof text));
    EXPECT_FALSE(clap->valueToText(0, 0.5, nullptr, 16));
    EXPECT_FALSE(clap->valueToText(0, 0.5, text, 0));
}

TEST(ClapParams, TextsKeepToTheHostsBuffer) {
    auto clap = seededClap(1);
    for (std::uint32_t size = 1; size <= 12; ++size) {
        SCOPED_TRACE("a buffer of " + std::to_string(size));
        char text[32];
        std::memset(text, '#', sizeof text);
        ASSERT_TRUE(clap->valueToText(0, 0.123456789, text, size));
        const std::size_t length = std::strlen(text);
        EXPECT_LT(length, size);
        // The text is cut to leave room for its end: a buffer of 5 holds "0.12" and one of 1 holds
        // an empty string. From 9 bytes on the whole text fits, and its last digit is cut off
        // rather than rounded up to 7.
        EXPECT_EQ(std::string(text), std::string("0.123456").substr(0, size - 1));
        for (std::size_t k = size; k < sizeof text; ++k) ASSERT_EQ(text[k], '#') << "byte " << k;
    }
}

TEST(ClapParams, FlushWhileInactiveAndWhileActive) {
    auto clap = seededClap(21);
    ClapEvents events;
    // Outside a block the offsets carry no meaning: the event at 5 takes effect like the one at 0.
    // The remaining events have the wrong space, type, id or kind, so parameter 1 keeps its 0.5.
    events.value(0, 0, 0.25).value(5, 2, 0.75).value(0, 1, 0.9, clap::kEventParamValue, 3);
    events.value(0, 1, 0.9, clap::kEventParamMod).value(0, 7, 0.1).other(0, clap::kEventNoteOn, 40);
    clap->flush(events.list());
    EXPECT_EQ(clap->paramValue(0), 0.25);
    EXPECT_EQ(clap->paramValue(1), 0.5);
    EXPECT_EQ(clap->paramValue(2), 0.75);
    clap->flush(nullptr);

    ASSERT_TRUE(clap->activate(48000.0));
    ASSERT_TRUE(clap->startProcessing());
    ClapEvents later;
    later.value(0, 1, 0.125).value(0, 1, 0.375);
    clap->flush(later.list());
    EXPECT_EQ(clap->paramValue(1), 0.375);

    // Made only now, with the flushed values as start values. That matches because the CLAP
    // instance has run no audio yet, so both begin with the same seeds and an empty history.
    Twins<float> twins(21, 48000.0f, Values{{0.25f, 0.375f, 0.75f}});
    constexpr std::uint32_t kFrames = 300;
    std::vector<float> inL(kFrames, 0.5f), inR(kFrames, -0.25f), outL(kFrames), outR(kFrames);
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    const ClapEvents none;
    ASSERT_EQ(clap->process(inputs, outputs, kFrames, none.list()), clap::kProcessContinue);
    twins.run(inL, inR, kFrames, none);
    EXPECT_TRUE(twins.matches(outL.data(), outR.data(), kFrames));
}

// --- state ---------------------------------------------------------------------------

TEST(ClapState, SavedAndLoadedOneByteAtATimeAsTheVstEditionsChunk) {
    ClapHost host;
    auto clap = seededClap(1, &host);
    ClapEvents events;
    events.value(0, 0, 0.1).value(0, 1, 0.2).value(0, 2, 0.3);
    clap->flush(events.list());
    host::vst2::Instance vst(support::library());
    vst.setParameter(0, 0.1f);
    vst.setParameter(1, 0.2f);
    vst.setParameter(2, 0.3f);
    // The step limits how many bytes one call moves. With 5 the 12 bytes take calls of 5, 5 and 2,
    // so save has to go on from where a short write stopped; SIZE_MAX sets no limit.
    for (std::size_t step : {std::size_t{1}, std::size_t{5}, SIZE_MAX}) {
        ClapOutputStream out(step);
        ASSERT_TRUE(clap->save(out.stream()));
        EXPECT_EQ(support::hex(out.bytes), support::hex(vst.chunk()));
        EXPECT_EQ(out.bytes.size(), 12u);
    }

    auto other = seededClap(2, &host);
    const int callsBefore = host.calls;
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
        // A step of 7 splits the second float, so load has to gather the bytes before it reads
        // values from them. The text after the 12 bytes is ignored, like the end of a longer chunk
        // in the VST edition.
        ClapInputStream in(support::chunkOf(0.75f, 0.125f, 0.0625f) + "extra", step);
        host.rescans = 0;
        ASSERT_TRUE(other->load(in.stream()));
        EXPECT_EQ(other->paramValue(0), 0.75);
        EXPECT_EQ(other->paramValue(1), 0.125);
        EXPECT_EQ(other->paramValue(2), 0.0625);
        EXPECT_EQ(host.rescans, 1) << "the host was not asked to rescan the values";
        EXPECT_TRUE(host.lastRescanFlags & clap::kParamRescanValues);
    }
    EXPECT_GT(host.calls, callsBefore);
}

TEST(ClapState, EmptyShortOrFailingStreamsChangeNothing) {
    ClapHost host;
    auto clap = seededClap(1, &host);
    const std::string whole = support::chunkOf(0.75f, 0.125f, 0.0625f);
    struct Bad {
        const char* what;
        std::string bytes;
        std::size_t failAfter;
    };
    // After 8 bytes two whole floats have arrived and still none may be applied: a state is taken
    // completely or not at all. failAfter counts the bytes the stream moves before it reports an
    // error.
    const Bad bad[] = {{"empty", "", SIZE_MAX},
                       {"one byte", whole.substr(0, 1), SIZE_MAX},
                       {"eleven bytes", whole.substr(0, 11), SIZE_MAX},
                       {"an error at once", whole, 0},
                       {"an error after 8 bytes", whole, 8}};
    for (const Bad& state : bad) {
        for (std::size_t step : {std::size_t{1}, SIZE_MAX}) {
            SCOPED_TRACE(state.what);
            ClapInputStream in(state.bytes, step, state.failAfter);
            EXPECT_FALSE(clap->load(in.stream()));
            EXPECT_EQ(clap->paramValue(0), 0.5);
            EXPECT_EQ(clap->paramValue(1), 0.5);
            EXPECT_EQ(clap->paramValue(2), 1.0);
        }
    }
    EXPECT_FALSE(clap->load(nullptr));
    clap::InputStream noRead{nullptr, nullptr};
    EXPECT_FALSE(clap->load(&noRead));
    // Asking for a rescan after a failed load would make the host read values that have not
    // changed, so the count must still be zero after all of the attempts above.
    EXPECT_EQ(host.rescans, 0);

    for (std::size_t failAfter : {0u, 1u, 11u}) {
        ClapOutputStream out(1, failAfter);
        EXPECT_FALSE(clap->save(out.stream())) << "a write failing after " << failAfter;
    }
    EXPECT_FALSE(clap->save(nullptr));
    clap::OutputStream noWrite{nullptr, nullptr};
    EXPECT_FALSE(clap->save(&noWrite));
}

TEST(ClapState, LoadedValuesAreHeldToTheRangeAndNanBecomesZero) {
    struct Case {
        float stored;
        float loaded;
    };
    // A NaN in a state becomes 0, whereas a NaN in an event leaves the value as it was. Negative
    // zero and the subnormal 1e-40 lie within the range by comparison and must come back with the
    // same bits.
    const Case cases[] = {{-1.0f, 0.0f},      {2.0f, 1.0f},   {kNaN, 0.0f},   {kInfinity, 1.0f},
                          {-kInfinity, 0.0f}, {0.25f, 0.25f}, {-0.0f, -0.0f}, {1e-40f, 1e-40f}};
    auto clap = seededClap(1);
    for (const Case& c : cases) {
        ClapInputStream in(support::chunkOf(c.stored, 0.5f, c.stored), 1);
        ASSERT_TRUE(clap->load(in.stream()));
        EXPECT_EQ(support::bitsOf(static_cast<float>(clap->paramValue(0))),
                  support::bitsOf(c.loaded))
            << c.stored;
        EXPECT_EQ(support::bitsOf(static_cast<float>(clap->paramValue(2))),
                  support::bitsOf(c.loaded))
            << c.stored;
    }
}

// --- life cycle ----------------------------------------------------------------------

// Runs blocks of noise with a change or two on a CLAP instance and its twins.
template <typename Sample>
::testing::AssertionResult runBlocks(ClapDriver& clap, Twins<Sample>& twins, std::uint64_t seed,
                                     int count) {
    support::Dice dice(seed);
    constexpr std::uint32_t kFrames = 200;
    std::vector<Sample> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
    for (int block = 0; block < count; ++block) {
        for (std::uint32_t k = 0; k < kFrames; ++k) {
            inL[k] = static_cast<Sample>(dice.unit());
            inR[k] = static_cast<Sample>(dice.unit());
        }
        ClapEvents events;
        // One change at a random frame makes most blocks run as two parts, so the history is also
        // carried across a cut. The twins find the same cut from the same event list.
        events.value(static_cast<std::uint32_t>(dice.below(kFrames)),
                     static_cast<clap::Id>(dice.below(3)), dice.fraction());
        Sample* inputs[2] = {inL.data(), inR.data()};
        Sample* outputs[2] = {outL.data(), outR.data()};
        if (clap.process(inputs, outputs, kFrames, events.list()) != clap::kProcessContinue)
            return ::testing::AssertionFailure() << "process refused block " << block;
        twins.run(inL, inR, kFrames, events);
        // The result is passed up with the block number added. Once one block differs the
        // histories have parted, so comparing later ones would say nothing more.
        if (auto result = twins.matches(outL.data(), outR.data(), kFrames); !result)
            return result << " in block " << block;
    }
    return ::testing::AssertionSuccess();
}

TEST(ClapLifecycle, ReactivationAtAnotherRateAndResetStartAfresh) {
    auto clap = seededClap(31);
    ASSERT_TRUE(clap->activate(44100.0));
    // The refusal must also leave the first rate in force: the twins that follow run at 44100.
    EXPECT_FALSE(clap->activate(48000.0)) << "activated twice";
    ASSERT_TRUE(clap->startProcessing());
    Twins<float> first(31, 44100.0f);
    ASSERT_TRUE(runBlocks(*clap, first, 1, 5));
    clap->stopProcessing();
    clap->deactivate();

    // The values are the host's and stay; the history goes, the seeds stay.
    ASSERT_TRUE(clap->activate(96000.0));
    ASSERT_TRUE(clap->startProcessing());
    // New twins from the same seed stand for an instance that has dropped its history but kept its
    // noise seeds. Only the values are taken over, as the first twins ended with them.
    Twins<float> second(31, 96000.0f, first.inForce);
    ASSERT_TRUE(runBlocks(*clap, second, 2, 5));

    clap->reset();
    Twins<float> third(31, 96000.0f, second.inForce);
    ASSERT_TRUE(runBlocks(*clap, third, 3, 5));
    // Deactivated while still processing, and then once more while inactive; neither may do harm.
    clap->deactivate();
    clap->deactivate();
}

TEST(ClapLifecycle, ProcessBeforeActivationOrWithoutStereoBuffersTouchesNothing) {
    auto clap = seededClap(41);
    constexpr std::uint32_t kFrames = 64;
    Buffers<float> buffers(kFrames);
    float* inputs[2] = {buffers.in(0), buffers.in(1)};
    float* outputs[2] = {buffers.out(0), buffers.out(1)};
    const ClapEvents none;
    EXPECT_FALSE(clap->startProcessing()) << "processing before activation";
    EXPECT_EQ(clap->process(inputs, outputs, kFrames, none.list()), clap::kProcessError);
    clap->reset();
    EXPECT_TRUE(buffers.untouchedFrom(0));

    ASSERT_TRUE(clap->activate(44100.0));
    std::vector<double> wide(kFrames);
    double* doubles[2] = {wide.data(), wide.data()};
    float* missing[2] = {buffers.in(0), nullptr};
    struct Bad {
        const char* what;
        clap::AudioBuffer in, out;
        std::uint32_t inCount, outCount, frames;
    };
    // Each row departs from a valid call in its port counts, channels or pointers. The frame count
    // stays valid throughout, so an empty block cannot be the reason why nothing was written.
    const Bad bad[] = {
        {"no input port", {inputs, nullptr, 2, 0, 0}, {outputs, nullptr, 2, 0, 0}, 0, 1, kFrames},
        {"no output port", {inputs, nullptr, 2, 0, 0}, {outputs, nullptr, 2, 0, 0}, 1, 0, kFrames},
        {"one channel", {inputs, nullptr, 1, 0, 0}, {outputs, nullptr, 2, 0, 0}, 1, 1, kFrames},
        {"a missing channel",
         {missing, nullptr, 2, 0, 0},
         {outputs, nullptr, 2, 0, 0},
         1,
         1,
         kFrames},
        {"no buffers", {nullptr, nullptr, 2, 0, 0}, {nullptr, nullptr, 2, 0, 0}, 1, 1, kFrames},
        {"32-bit in, 64-bit out",
         {inputs, nullptr, 2, 0, 0},
         {nullptr, doubles, 2, 0, 0},
         1,
         1,
         kFrames},
    };
    for (const Bad& call : bad) {
        SCOPED_TRACE(call.what);
        // The process record needs a buffer it may change, as the plug-in writes the constant mask
        // there, so each call gets copies and the table stays as it is.
        clap::AudioBuffer in = call.in, out = call.out;
        const clap::Process process{
            0, call.frames, nullptr, &in, &out, call.inCount, call.outCount, none.list(), nullptr};
        EXPECT_EQ(clap->process(process), clap::kProcessError);
        EXPECT_TRUE(buffers.untouchedFrom(0));
    }
    const clap::Process noAudio{0, kFrames, nullptr, nullptr, nullptr, 1, 1, nullptr, nullptr};
    EXPECT_EQ(clap->process(noAudio), clap::kProcessError);
    // Called on the record directly, because the driver's process takes a reference and cannot
    // pass a null.
    EXPECT_EQ(clap->handle()->process(clap->handle(), nullptr), clap::kProcessError);

    // Without an event list, and after all of that, an ordinary block.
    Twins<float> twins(41, 44100.0f);
    std::vector<float> inL(kFrames, 0.25f), inR(kFrames, 0.5f);
    for (std::uint32_t k = 0; k < kFrames; ++k) {
        buffers.in(0)[k] = inL[k];
        buffers.in(1)[k] = inR[k];
    }
    ASSERT_EQ(clap->process(inputs, outputs, kFrames, nullptr), clap::kProcessContinue);
    twins.run(inL, inR, kFrames, none);
    EXPECT_TRUE(twins.matches(buffers.out(0), buffers.out(1), kFrames));
    EXPECT_TRUE(buffers.untouchedFrom(kFrames));
    clap->deactivate();
    EXPECT_EQ(clap->process(inputs, outputs, kFrames, nullptr), clap::kProcessError);
}

TEST(ClapLifecycle, ManyInstancesShareNothing) {
    constexpr int kInstances = 12;
    std::vector<std::unique_ptr<ClapDriver>> claps;
    std::vector<std::unique_ptr<Twins<double>>> twins;
    for (int i = 0; i < kInstances; ++i) {
        const auto seed = static_cast<unsigned>(100 + i);
        claps.push_back(seededClap(seed));
        // The rates go round in fours: 22050, 44100, 66150 and 88200. Neighbouring instances thus
        // differ in both rate and seed, and any state they shared would change the bits.
        const double rate = 22050.0 * (1 + i % 4);
        ASSERT_TRUE(claps.back()->activate(rate));
        ASSERT_TRUE(claps.back()->startProcessing());
        twins.push_back(std::make_unique<Twins<double>>(seed, static_cast<float>(rate)));
    }
    // Instances take turns of two blocks, so each has to resume after all the others have run.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < kInstances; ++i)
            ASSERT_TRUE(runBlocks(*claps[i], *twins[i], 1000 * round + i, 2)) << "instance " << i;
    // Destroyed while active, in another order than made.
    for (int i = 0; i < kInstances; i += 2) claps[i].reset();
}

TEST(ClapHostile, NullHandlesGetSafeAnswers) {
    auto clap = seededClap(1);
    const clap::Plugin* plugin = clap->handle();
    // A copy of the record with its functions in place but no instance behind it. A check of the
    // plugin pointer alone would let this one through.
    clap::Plugin orphan = *plugin;
    orphan.plugin_data = nullptr;
    for (const clap::Plugin* bad :
         {static_cast<const clap::Plugin*>(nullptr), static_cast<const clap::Plugin*>(&orphan)}) {
        // The functions come from the good record and get the bad handle as argument, since
        // nothing can be called through a null record. destroy gets it too and must free nothing:
        // the orphan lives on the stack.
        EXPECT_FALSE(plugin->init(bad));
        EXPECT_FALSE(plugin->activate(bad, 44100.0, 1, 512));
        plugin->deactivate(bad);
        EXPECT_FALSE(plugin->start_processing(bad));
        plugin->stop_processing(bad);
        plugin->reset(bad);
        const clap::Process process{};
        EXPECT_EQ(plugin->process(bad, &process), clap::kProcessError);
        EXPECT_EQ(plugin->get_extension(bad, "clap.params"), nullptr);
        plugin->on_main_thread(bad);
        plugin->destroy(bad);
        const auto* params = static_cast<const clap::PluginParams*>(clap->extension("clap.params"));
        const auto* ports =
            static_cast<const clap::PluginAudioPorts*>(clap->extension("clap.audio-ports"));
        const auto* state = static_cast<const clap::PluginState*>(clap->extension("clap.state"));
        double value = 0.0;
        clap::ParamInfo info{};
        clap::AudioPortInfo port{};
        char text[16];
        EXPECT_EQ(params->count(bad), 0u);
        EXPECT_FALSE(params->get_info(bad, 0, &info));
        EXPECT_FALSE(params->get_value(bad, 0, &value));
        EXPECT_FALSE(params->value_to_text(bad, 0, 0.5, text, sizeof text));
        EXPECT_FALSE(params->text_to_value(bad, 0, "0.5", &value));
        params->flush(bad, nullptr, nullptr);
        EXPECT_EQ(ports->count(bad, true), 0u);
        EXPECT_FALSE(ports->get(bad, 0, true, &port));
        ClapOutputStream out;
        EXPECT_FALSE(state->save(bad, out.stream()));
        ClapInputStream in(support::chunkOf(0.1f, 0.1f, 0.1f));
        EXPECT_FALSE(state->load(bad, in.stream()));
    }
    EXPECT_EQ(clap->paramValue(0), 0.5) << "a null handle reached the instance";
}

// --- a careless host's values and rates ----------------------------------------

// A rate that is not a finite float above 0 is refused, and the instance
// stays as it was: a later activation at a rate runs as one made for it.
TEST(ClapHostile, ActivateRefusesARateThatIsNoRate) {
    constexpr std::uint32_t kFrames = 256;
    // 1e300 is finite as a double but beyond the largest float, so a check made before the
    // rounding to float would miss it. Each rate gets its own instance, and the later activation
    // must run as if the refused one had not happened.
    for (double rate : {kNaN * 1.0, -kInfinity * 1.0, kInfinity * 1.0, 1e300, 0.0, -48000.0}) {
        SCOPED_TRACE(rate);
        auto clap = seededClap(4);
        EXPECT_FALSE(clap->activate(rate));
        EXPECT_FALSE(clap->startProcessing()) << "an instance refused its rate is not active";
        ASSERT_TRUE(clap->activate(48000.0));
        ASSERT_TRUE(clap->startProcessing());
        Twins<float> twins(4, 48000.0f);
        std::vector<float> inL(kFrames, 0.25f), inR(kFrames, -0.5f), outL(kFrames), outR(kFrames);
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        const ClapEvents none;
        ASSERT_EQ(clap->process(inputs, outputs, kFrames, none.list()), clap::kProcessContinue);
        twins.run(inL, inR, kFrames, none);
        EXPECT_TRUE(twins.matches(outL.data(), outR.data(), kFrames));
    }
}

// A flush beyond 0 to 1 is held to it where it enters, a NaN leaves the
// value as it was: get_value and the state tell the value in force, the
// state loads back to the bit, and the output stays finite. (The same for
// value events in a block: tests/core/every_edition_test.cpp.)
TEST(ClapHostile, ValuesAreHeldToTheirRangeWhereTheyEnter) {
    constexpr std::uint32_t kFrames = 512;
    for (const support::HeldValue& c : support::kHeldValues) {
        SCOPED_TRACE(c.sent);
        auto clap = seededClap(5);
        ClapEvents start;
        // A start of 0.25 differs from both ends of the range and from the plug-in's own start
        // values, so a value left alone can be told from one held to an end or reset.
        start.value(0, 0, 0.25).value(0, 1, 0.25).value(0, 2, 0.25);
        clap->flush(start.list());
        ASSERT_TRUE(clap->activate(48000.0));
        ASSERT_TRUE(clap->startProcessing());
        ClapEvents wild;
        for (clap::Id id = 0; id < 3; ++id) wild.value(0, id, c.sent);
        clap->flush(wild.list());
        std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        support::Random random(5);
        for (int round = 0; round < 8; ++round) {
            for (std::uint32_t k = 0; k < kFrames; ++k) {
                inL[k] = static_cast<float>(random.signedUnit());
                inR[k] = static_cast<float>(random.signedUnit());
            }
            ClapEvents events;
            // Going back to 0.5 after two blocks at the held values checks that the history built
            // up there does not drive the output out of the finite numbers later.
            if (round == 2)
                for (clap::Id id = 0; id < 3; ++id) events.value(0, id, 0.5);
            ASSERT_EQ(clap->process(inputs, outputs, kFrames, events.list()),
                      clap::kProcessContinue);
            ASSERT_TRUE(support::allFinite(outL.data(), kFrames)) << "block " << round;
            ASSERT_TRUE(support::allFinite(outR.data(), kFrames)) << "block " << round;
            // Checked once, after a block has run with the flushed values and before round 2
            // replaces them.
            if (round != 0) continue;
            for (clap::Id id = 0; id < 3; ++id)
                EXPECT_EQ(support::bitsOf(static_cast<float>(clap->paramValue(id))),
                          support::bitsOf(c.inForce));
            ClapOutputStream saved;
            ASSERT_TRUE(clap->save(saved.stream()));
            EXPECT_EQ(support::hex(saved.bytes),
                      support::hex(support::chunkOf(c.inForce, c.inForce, c.inForce)));
            // Loading holds values to the range again. Saving once more shows that this changes
            // nothing in values which were already held when they entered.
            auto other = seededClap(6);
            ClapInputStream in(saved.bytes);
            ASSERT_TRUE(other->load(in.stream()));
            ClapOutputStream again;
            ASSERT_TRUE(other->save(again.stream()));
            EXPECT_EQ(support::hex(again.bytes), support::hex(saved.bytes));
        }
    }
}

}  // namespace
