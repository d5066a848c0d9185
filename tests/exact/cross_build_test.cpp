// The 32-bit deliverable against the 64-bit one: both probes run the same
// long, varied scripts and must print the same lines, every output bit
// hashed. In a tree without the other build's probe these skip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "abi_support.h"
#include "twin.h"

namespace {

using exact::Dice;

std::string floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(bits));
    return text;
}

struct ScriptShape {
    const char* name;
    unsigned seed;
    int instances;
    int calls;
    const char* const* rates;  // decimal texts, as a host's settings file would hold them
    std::size_t rateCount;
};

const char* const kCommonRates[] = {"44100", "88200"};
const char* const kAllRates[] = {"44100", "48000",  "88200",   "96000", "22050", "44100.5",
                                 "11025", "192000", "8000.25", "47016", "96073", "32000"};

// Automation in and out of 0..1, sample-rate and block-size changes, both
// precisions, all three buffer layouts, every kind of input; the last part
// of each instance's life also sends non-finite parameters and inputs.
std::string makeScript(const ScriptShape& shape) {
    Dice dice(shape.seed);
    std::ostringstream script;
    for (int i = 0; i < shape.instances; ++i) script << "new\n";
    const float tameValues[] = {0.0f, 1.0f, 0.5f, 0.97f, 0.968f, 0.999f, 1e-6f};
    const float wildValues[] = {-0.5f,
                                1.5f,
                                2.0f,
                                -0.0f,
                                1.0000001f,
                                std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity()};
    const char* const tameKinds[] = {"noise", "loud", "tiny", "silence", "dc", "mixed"};
    const char* const commands[] = {"process", "inplace", "crossed"};
    const long sizes[] = {0, 1, 2, 3, 7, 64, 65, 511, 4096, -1};
    for (int call = 0; call < shape.calls; ++call) {
        const int id = static_cast<int>(dice.below(static_cast<std::size_t>(shape.instances)));
        const bool wild = call > shape.calls * 4 / 5;
        if (dice.below(3) == 0) {
            float value = static_cast<float>((dice.unit() + 1.0) * 0.5);
            if (dice.below(3) == 0) value = dice.pick(tameValues);
            if (wild && dice.below(3) == 0) value = dice.pick(wildValues);
            script << "param " << id << " " << dice.below(3) << " " << floatBits(value) << "\n";
        }
        // Late on, also rates no device has: 0, negative, infinite, NaN.
        const char* const oddRates[] = {"0",          "-44100",     "1e-30",
                                        "0x7f800000", "0xff800000", "0x7fc00000"};
        if (dice.below(10) == 0)
            script << "rate " << id << " "
                   << (wild && dice.below(2) ? dice.pick(oddRates)
                                             : shape.rates[dice.below(shape.rateCount)])
                   << "\n";
        switch (dice.below(12)) {
            case 0: script << "suspend " << id << "\nresume " << id << "\n"; break;
            case 1: script << "block " << id << " " << 1 + dice.below(4096) << "\n"; break;
            default: break;
        }
        const long frames =
            dice.below(2) ? dice.pick(sizes) : 1 + static_cast<long>(dice.below(300));
        const char* kind = wild && dice.below(4) == 0 ? "special" : dice.pick(tameKinds);
        script << dice.pick(commands) << " " << id << " " << (dice.below(2) ? "single" : "double")
               << " " << frames << " " << kind << " " << dice.next() % 100000 << "\n";
    }
    for (int i = 0; i < shape.instances; ++i) script << "close " << i << "\n";
    return script.str();
}

void PrintTo(const ScriptShape& shape, std::ostream* out) {
    *out << shape.name;
}

class BothBuilds : public testing::TestWithParam<ScriptShape> {};

TEST_P(BothBuilds, ProduceTheSameOutputBits) {
    if (abi_test::peerProbePath().empty())
        GTEST_SKIP() << "no probe of the other architecture in this tree";
    const std::string script = makeScript(GetParam());
    const std::vector<std::string> ours = abi_test::runProbe(abi_test::probePath(), script);
    const std::vector<std::string> theirs = abi_test::runProbe(abi_test::peerProbePath(), script);
    std::size_t hashes = 0;
    for (const std::string& line : ours) hashes += line.rfind("hash ", 0) == 0;
    ASSERT_EQ(hashes, static_cast<std::size_t>(GetParam().calls))
        << "the probe did not run the script";
    ASSERT_EQ(ours.size(), theirs.size());
    std::size_t differing = 0;
    for (std::size_t line = 0; line < ours.size(); ++line) {
        if (ours[line] == theirs[line]) continue;
        if (++differing <= 5)
            ADD_FAILURE() << "output line " << line + 1 << ":\n  64-bit " << ours[line]
                          << "\n  32-bit " << theirs[line];
    }
    EXPECT_EQ(differing, 0u) << "of " << ours.size() << " lines";
}

INSTANTIATE_TEST_SUITE_P(
    Exact, BothBuilds,
    testing::Values(
        // At 44100 and 88200 Hz the exponents of the frequency coefficient are
        // 2 and 3; at any other rate they are not whole numbers.
        ScriptShape{"common_rates", 11, 3, 400, kCommonRates, std::size(kCommonRates)},
        ScriptShape{"all_rates", 12, 4, 600, kAllRates, std::size(kAllRates)},
        ScriptShape{"many_instances", 13, 9, 600, kAllRates, std::size(kAllRates)}),
    [](const testing::TestParamInfo<ScriptShape>& param) { return std::string(param.param.name); });

}  // namespace
