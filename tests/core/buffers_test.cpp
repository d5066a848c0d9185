// What every format does with the buffers and the frame count a host hands
// it: which channel sets are usable stereo, the silence written for those
// that are not, and a long count run as engine calls of at most INT32_MAX.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "host_buffers.h"

namespace {

TEST(Buffers, UsableStereoIsTheFirstTwoChannelsPresent) {
    float left[1] = {}, right[1] = {}, third[1] = {};
    float* both[] = {left, right};
    float* three[] = {left, right, third};
    float* noLeft[] = {nullptr, right};
    float* noRight[] = {left, nullptr};
    float* noThird[] = {left, right, nullptr};
    const struct {
        const char* what;
        float* const* channels;
        std::uint32_t count;
        bool usable;
    } cases[] = {
        {"stereo", both, 2, true},
        {"three channels, the third left alone", three, 3, true},
        {"a missing third channel", noThird, 3, true},
        {"no array", nullptr, 2, false},
        {"one channel", both, 1, false},
        {"no channels", both, 0, false},
        {"no left", noLeft, 2, false},
        {"no right", noRight, 2, false},
    };
    // Each row is asked twice, with an unsigned and with a signed count. In the one channel row
    // both pointers are good, so the count alone must refuse it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core::isUsableStereo(c.channels, c.count), c.usable);
        EXPECT_EQ(core::isUsableStereo(c.channels, static_cast<std::int32_t>(c.count)), c.usable);
    }
    // Only a signed count can be negative; turned into an unsigned one, -1 would be 4294967295 and
    // pass as two or more channels.
    EXPECT_FALSE(core::isUsableStereo(both, -1));
}

TEST(Buffers, SilenceGoesToTheStereoChannelsThatExist) {
    // Not zero, so that a silenced sample can be told from one left alone; the fifth sample lies
    // just past the 4 frames asked for.
    constexpr float kUntouched = 7.0f;
    std::vector<float> left(5, kUntouched), third(5, kUntouched);
    float* channels[] = {left.data(), nullptr, third.data()};
    core::silence(channels, 3, 4);
    EXPECT_EQ(left, (std::vector<float>{0, 0, 0, 0, kUntouched}));
    EXPECT_EQ(third, std::vector<float>(5, kUntouched));
    // A bare nullptr gives no sample type to deduce, so it is named here.
    core::silence<float>(nullptr, 2, 4);
    core::silence(channels, 0, 4);
    EXPECT_EQ(left[4], kUntouched);
}

template <typename Count>
std::vector<std::pair<Count, std::int32_t>> partsOf(Count frames) {
    std::vector<std::pair<Count, std::int32_t>> parts;
    core::inParts(frames, [&](Count first, std::int32_t count) {
        parts.push_back({first, count});
    });
    return parts;
}

TEST(Buffers, ALongCallRunsInPartsTheEngineTakes) {
    using Parts32 = std::vector<std::pair<std::uint32_t, std::int32_t>>;
    constexpr std::int32_t kMost = INT32_MAX;
    constexpr auto kMost32 = static_cast<std::uint32_t>(kMost);
    // No frames still make one part, with a count of 0, so the callback runs once even for an
    // empty call.
    EXPECT_EQ(partsOf<std::uint32_t>(0), (Parts32{{0, 0}}));
    EXPECT_EQ(partsOf<std::uint32_t>(1), (Parts32{{0, 1}}));
    EXPECT_EQ(partsOf<std::uint32_t>(kMost32), (Parts32{{0, kMost}}));
    EXPECT_EQ(partsOf<std::uint32_t>(kMost32 + 1), (Parts32{{0, kMost}, {kMost32, 1}}));
    // 4294967295 is twice 2147483647 plus 1, so a third part of one frame starts at 4294967294.
    EXPECT_EQ(partsOf<std::uint32_t>(UINT32_MAX),
              (Parts32{{0, kMost}, {kMost32, kMost}, {UINT32_MAX - 1, 1}}));
    using Parts64 = std::vector<std::pair<std::uint64_t, std::int32_t>>;
    constexpr std::uint64_t kMost64 = kMost32;
    // The last part starts at 6442450941, beyond 32 bits, so the offsets must be kept in the
    // count's own type.
    EXPECT_EQ(partsOf<std::uint64_t>(3 * kMost64 + 5),
              (Parts64{{0, kMost}, {kMost64, kMost}, {2 * kMost64, kMost}, {3 * kMost64, 5}}));
}

}  // namespace
