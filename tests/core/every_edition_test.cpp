// What every edition does alike, through the calls all formats share
// (support/editions.h), run for each: a value beyond 0 to 1 that reaches an
// instance inside a block is held to that range where it enters, a NaN
// leaves the value as it was; the value read back and the state saved tell
// the value in force, that state loads into another instance to the bit, and
// the output stays finite.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "editions.h"
#include "held_values.h"
#include "plugin.h"
#include "random.h"
#include "same_bits.h"

namespace {

class EveryEdition : public ::testing::TestWithParam<support::Format> {};

TEST_P(EveryEdition, ValuesInABlockAreHeldToTheirRangeWhereTheyEnterAndSavedSo) {
    const std::unique_ptr<support::Edition> edition = GetParam().make();
    const support::Calls calls = edition->calls();
    if (!calls.state || !calls.ranges)
        GTEST_SKIP() << "the format keeps no state, or what its host sends is kept as sent";
    constexpr std::uint32_t kFrames = 512;
    for (const support::HeldValue& c : support::kHeldValues) {
        SCOPED_TRACE(c.sent);
        std::srand(5);
        ASSERT_TRUE(edition->instantiate(48000.0));
        ASSERT_TRUE(edition->activate());
        std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
        const float* const in[2] = {inL.data(), inR.data()};
        float* const out[2] = {outL.data(), outR.data()};
        support::Random random(5);
        for (int round = 0; round < 8; ++round) {
            for (std::uint32_t k = 0; k < kFrames; ++k) {
                inL[k] = static_cast<float>(random.signedUnit());
                inR[k] = static_cast<float>(random.signedUnit());
            }
            std::vector<support::Change> changes;
            for (std::uint32_t index = 0; index < 3 && round == 0; ++index)
                changes.push_back({0, index, 0.25});
            for (std::uint32_t index = 0; index < 3 && round == 0; ++index)
                changes.push_back({100, index, c.sent});
            for (std::uint32_t index = 0; index < 3 && round == 2; ++index)
                changes.push_back({0, index, 0.5});
            ASSERT_TRUE(edition->process(in, out, kFrames, changes.data(), changes.size()));
            ASSERT_TRUE(support::allFinite(outL.data(), kFrames)) << "block " << round;
            ASSERT_TRUE(support::allFinite(outR.data(), kFrames)) << "block " << round;
            if (round != 0) continue;
            for (std::uint32_t index = 0; index < 3 && calls.values; ++index)
                EXPECT_EQ(support::bitsOf(static_cast<float>(edition->value(index))),
                          support::bitsOf(c.inForce));
            const std::string saved = edition->save();
            EXPECT_EQ(support::hex(saved),
                      support::hex(support::chunkOf(c.inForce, c.inForce, c.inForce)));
            const std::unique_ptr<support::Edition> other = GetParam().make();
            std::srand(6);
            ASSERT_TRUE(other->instantiate(48000.0));
            ASSERT_TRUE(other->load(saved));
            EXPECT_EQ(support::hex(other->save()), support::hex(saved));
        }
        edition->deactivate();
        edition->release();
    }
}

INSTANTIATE_TEST_SUITE_P(Editions, EveryEdition, ::testing::ValuesIn(support::editions()),
                         [](const ::testing::TestParamInfo<support::Format>& format) {
                             return std::string(format.param.name);
                         });

}  // namespace
