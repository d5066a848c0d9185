// A block with parameter changes at frame offsets gives, bit for bit, what
// the VST 2.4 edition gives a host that processes the block in the parts
// listed and sets the values in between: each case lists those parts by
// hand, so a cut too many (at a change that changes nothing) or too few
// shows in the output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "plugin.h"
#include "plugin_core.h"
#include "random.h"
#include "same_bits.h"

namespace {

struct Setting {
    vst::Int32 index;
    float value;
};

// One engine call of the VST path: the settings made first, then the frames.
struct Part {
    std::vector<Setting> before;
    vst::Int32 frames;
};

// From frame offset on, the parameter index has value.
struct Change {
    std::int32_t offset;
    std::int32_t index;
    float value;
};

struct Case {
    const char* name;
    vst::Int32 frames;
    std::vector<Change> changes;
    std::vector<Part> parts;          // the VST 2.4 host's calls, in order
    std::vector<Setting> after = {};  // set after the block: in force for the next one
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"no changes", 64, {}, {{{}, 64}}},
        {"one in the middle", 64, {{20, 0, 0.9f}}, {{{}, 20}, {{{0, 0.9f}}, 44}}},
        {"at offset 0: no cut", 64, {{0, 1, 0.1f}}, {{{{1, 0.1f}}, 64}}},
        {"two at one offset: one cut",
         64,
         {{10, 0, 0.2f}, {10, 2, 0.3f}},
         {{{}, 10}, {{{0, 0.2f}, {2, 0.3f}}, 54}}},
        {"a value left as it is cuts nothing", 64, {{16, 1, 0.5f}, {32, 0, 0.5f}}, {{{}, 64}}},
        {"a change back is still a change",
         64,
         {{8, 0, 0.7f}, {24, 0, 0.5f}},
         {{{}, 8}, {{{0, 0.7f}}, 16}, {{{0, 0.5f}}, 40}}},
        {"NaN twice cuts once", 64, {{8, 2, kNaN}, {24, 2, kNaN}}, {{{}, 8}, {{{2, kNaN}}, 56}}},
        {"-0.0 is not 0.0",
         64,
         {{8, 0, 0.0f}, {24, 0, -0.0f}},
         {{{}, 8}, {{{0, 0.0f}}, 16}, {{{0, -0.0f}}, 40}}},
        {"an unknown index is ignored", 64, {{8, 3, 0.1f}, {16, -1, 0.1f}}, {{{}, 64}}},
        {"at the end: for the next block",
         64,
         {{64, 0, 0.3f}, {100, 1, 0.2f}},
         {{{}, 64}},
         {{0, 0.3f}, {1, 0.2f}}},
        {"an offset before the last one takes effect there",
         64,
         {{30, 0, 0.8f}, {10, 1, 0.1f}},
         {{{}, 30}, {{{0, 0.8f}, {1, 0.1f}}, 34}}},
        {"one frame parts",
         4,
         {{1, 0, 0.1f}, {2, 0, 0.2f}, {3, 0, 0.3f}},
         {{{}, 1}, {{{0, 0.1f}}, 1}, {{{0, 0.2f}}, 1}, {{{0, 0.3f}}, 1}}},
        {"more one-frame parts than wait at once, values back and again",
         12,
         {{1, 0, 0.1f},
          {2, 0, 0.2f},
          {3, 0, 0.3f},
          {4, 0, 0.4f},
          {5, 0, 0.5f},
          {6, 1, 0.3f},
          {7, 0, 0.1f},
          {8, 0, 0.2f},
          {9, 0, kNaN},
          {10, 0, 0.9f},
          {11, 0, -0.0f}},
         {{{}, 1},
          {{{0, 0.1f}}, 1},
          {{{0, 0.2f}}, 1},
          {{{0, 0.3f}}, 1},
          {{{0, 0.4f}}, 1},
          {{{0, 0.5f}}, 1},
          {{{1, 0.3f}}, 1},
          {{{0, 0.1f}}, 1},
          {{{0, 0.2f}}, 1},
          {{{0, kNaN}}, 1},
          {{{0, 0.9f}}, 1},
          {{{0, -0.0f}}, 1}}},
        {"an empty block prepares once", 0, {{0, 0, 0.25f}}, {{{{0, 0.25f}}, 0}}},
        {"a negative offset is the start", 64, {{-5, 2, 0.6f}}, {{{{2, 0.6f}}, 64}}},
    };
    return all;
}

// Runs the case three blocks in a row on the same instance, with the rate
// changed before the second, so that the state a block leaves (its ramps'
// ends, its noise) shows in the next.
template <typename Sample>
void checkCase(const Case& c, unsigned seed) {
    SCOPED_TRACE(c.name);
    std::srand(seed);
    // The VST 2.4 edition's rules: values kept as given.
    core::PluginCore plugin({false, core::ValueRule::keptAsGiven});
    std::srand(seed);
    host::vst2::Instance vst(support::library());
    vst.resume();
    support::Random random(seed);
    for (int block = 0; block < 3; ++block) {
        // Each block starts from the table's values, as each case is written.
        for (const core::Parameter& parameter : core::kParameters) {
            plugin.setValue(parameter.index, parameter.start);
            vst.setParameter(parameter.index, parameter.start);
        }
        if (block == 1) {
            plugin.setSampleRate(96000.0f);
            vst.setSampleRate(96000.0f);
        }
        const auto n = static_cast<std::size_t>(c.frames);
        std::vector<Sample> inL(n), inR(n), coreL(n), coreR(n), vstL(n), vstR(n);
        for (std::size_t k = 0; k < n; ++k) {
            inL[k] = static_cast<Sample>(random.signedUnit());
            inR[k] = static_cast<Sample>(k % 7 == 0 ? 0.0 : random.signedUnit());
        }
        core::BlockSplitter<Sample> split(plugin, inL.data(), inR.data(), coreL.data(),
                                          coreR.data(), c.frames);
        for (const Change& change : c.changes)
            split.change(change.offset, change.index, change.value);
        split.finish();

        vst::Int32 done = 0;
        for (const Part& part : c.parts) {
            for (const Setting& setting : part.before)
                vst.setParameter(setting.index, setting.value);
            Sample* inputs[2] = {inL.data() + done, inR.data() + done};
            Sample* outputs[2] = {vstL.data() + done, vstR.data() + done};
            if constexpr (sizeof(Sample) == 4)
                vst.processReplacing(inputs, outputs, part.frames);
            else
                vst.processDoubleReplacing(inputs, outputs, part.frames);
            done += part.frames;
        }
        ASSERT_EQ(done, c.frames) << "the case's parts do not cover its block";
        for (const Setting& setting : c.after) vst.setParameter(setting.index, setting.value);

        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_TRUE(support::sameBits(coreL[k], vstL[k]))
                << "block " << block << ", left, frame " << k << ": " << coreL[k] << " vs "
                << vstL[k];
            ASSERT_TRUE(support::sameBits(coreR[k], vstR[k]))
                << "block " << block << ", right, frame " << k;
        }
        for (vst::Int32 index = 0; index < 3; ++index)
            ASSERT_TRUE(support::sameBits(plugin.value(index), vst.getParameter(index)))
                << "block " << block << ", parameter " << index;
    }
}

TEST(BlockChanges, EveryCaseGivesTheBitsOfAHostThatCutsTheBlockThere) {
    unsigned seed = 1;
    for (const Case& c : cases()) {
        checkCase<float>(c, seed++);
        checkCase<double>(c, seed++);
    }
}

}  // namespace
