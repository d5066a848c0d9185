// Long, varied runs of a real instance against the reference model, every
// output bit compared: parameter automation in and out of range, sample-rate
// and block-size changes, both precisions, all buffer layouts, and inputs
// from silence through the guard's threshold to loud and non-finite ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "twin.h"

namespace {

using exact::Dice;
using exact::Layout;
using exact::Stereo;
using exact::Twin;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Kind { silence, nearThreshold, signal, loud, mixed, nonFinite };

// Input values around the guard: the threshold itself, its neighbours, and
// the subnormals of both precisions.
double nearThreshold(Dice& dice) {
    const double threshold = 1.18e-23;
    const double values[] = {
        threshold,
        -threshold,
        std::nextafter(threshold, 0.0),
        std::nextafter(threshold, 1.0),
        -std::nextafter(threshold, 0.0),
        static_cast<double>(static_cast<float>(threshold)),
        static_cast<double>(std::nextafter(static_cast<float>(threshold), 0.0f)),
        static_cast<double>(std::nextafter(static_cast<float>(threshold), 1.0f)),
        std::numeric_limits<double>::denorm_min(),
        -static_cast<double>(std::numeric_limits<float>::denorm_min()),
        std::numeric_limits<double>::min(),
        0.0,
        -0.0};
    if (dice.below(3) == 0) return std::ldexp(dice.unit(), -60 - static_cast<int>(dice.below(40)));
    return dice.pick(values);
}

double sample(Kind kind, Dice& dice) {
    switch (kind) {
        case Kind::silence: return dice.below(2) ? 0.0 : -0.0;
        case Kind::nearThreshold: return nearThreshold(dice);
        case Kind::signal: return dice.unit();
        case Kind::loud: return std::ldexp(dice.unit(), static_cast<int>(dice.below(24)));
        case Kind::mixed: {
            const Kind kinds[] = {Kind::silence, Kind::nearThreshold, Kind::signal, Kind::loud};
            return sample(dice.pick(kinds), dice);
        }
        case Kind::nonFinite: {
            const double values[] = {kNaN,
                                     kInf,
                                     -kInf,
                                     std::numeric_limits<double>::max(),
                                     static_cast<double>(std::numeric_limits<float>::max()),
                                     -0.5};
            return dice.pick(values);
        }
    }
    return 0.0;
}

template <typename Sample>
Stereo<Sample> block(std::int32_t frames, Kind kind, Dice& dice) {
    // Three frames more than the call's count: neither side may write there.
    Stereo<Sample> input(static_cast<std::size_t>(frames > 0 ? frames : 0) + 3);
    for (std::size_t i = 0; i < input.left.size(); ++i) {
        input.left[i] = static_cast<Sample>(sample(kind, dice));
        input.right[i] = static_cast<Sample>(sample(kind, dice));
    }
    return input;
}

// Parameter values a host may send: ordinary ones, the edges of the damping
// floor, and (only when `wild`) values outside 0..1 and non-finite ones.
float parameterValue(Dice& dice, bool wild) {
    // The tiny ones, as "Output", give outputs that round to subnormal floats
    // or to zero, where the dither's exponent is taken from the rounded value.
    const float tame[] = {0.0f,       1.0f,   0.5f,  0.25f,  0.97f,  0.968f,
                          0.9683772f, 0.999f, 1e-6f, 1e-30f, 1e-38f, 1e-44f};
    const float outside[] = {-0.5f,
                             1.5f,
                             2.0f,
                             -1e-3f,
                             1.0000001f,
                             -0.0f,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
    const std::size_t choice = dice.below(wild ? 4 : 3);
    if (choice == 0) return dice.pick(tame);
    if (choice == 3) return dice.pick(outside);
    return static_cast<float>((dice.unit() + 1.0) * 0.5);
}

// Rates a host may set; when `wild`, also ones no audio device has: 0 and
// -44100 (exponents 1 and 0), infinities and NaN.
float sampleRate(Dice& dice, bool wild) {
    const float rates[] = {
        44100.0f,  48000.0f, 88200.0f,  96000.0f, 22050.0f, 44100.5f, 11025.0f,
        192000.0f, 8000.25f, 176400.0f, 32000.0f, 47016.0f, 96073.0f};  // the last two: s * k
                                                                        // differs from s / 44100
    const float odd[] = {0.0f,
                         -44100.0f,
                         -0.0f,
                         1e-30f,
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    if (wild && dice.below(2) == 0) return dice.pick(odd);
    return dice.pick(rates);
}

std::int32_t blockSize(Dice& dice) {
    const std::int32_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 63, 64, 65, 128, 129, 511, 4096, 5000, -1};
    if (dice.below(2) == 0) return 1 + static_cast<std::int32_t>(dice.below(300));
    return dice.pick(sizes);
}

// One call with random choices. Returns false at the first difference.
bool randomCall(Twin& twin, Dice& dice, bool wild) {
    if (dice.below(3) == 0)
        twin.setParameter(static_cast<std::int32_t>(dice.below(3)), parameterValue(dice, wild));
    if (dice.below(12) == 0) twin.setSampleRate(sampleRate(dice, wild));
    const std::int32_t frames = blockSize(dice);
    const Kind tameKinds[] = {Kind::silence, Kind::nearThreshold, Kind::signal, Kind::loud,
                              Kind::mixed};
    const Kind kind = wild && dice.below(3) == 0 ? Kind::nonFinite : dice.pick(tameKinds);
    const Layout layouts[] = {Layout::separate, Layout::inPlace, Layout::crossed};
    const Layout layout = dice.pick(layouts);
    if (dice.below(2) == 0) return twin.process(block<float>(frames, kind, dice), frames, layout);
    return twin.process(block<double>(frames, kind, dice), frames, layout);
}

class LongRuns : public testing::TestWithParam<unsigned> {};

TEST_P(LongRuns, EveryOutputBitMatchesTheReference) {
    const unsigned seed = GetParam();
    Twin twin(seed);
    Dice dice(seed);
    // Ordinary automation first; then a stretch where anything goes, which
    // may leave the filter's states non-finite; then ordinary settings again,
    // from which the filter recovers.
    bool same = true;
    for (int call = 0; call < 160 && same; ++call) same = randomCall(twin, dice, false);
    EXPECT_GT(twin.finiteNonZero, twin.compared / 2) << "too few ordinary outputs compared";
    for (int call = 0; call < 40 && same; ++call) same = randomCall(twin, dice, true);
    const float defaults[] = {0.5f, 0.5f, 1.0f};
    for (std::int32_t index = 0; index < 3; ++index) twin.setParameter(index, defaults[index]);
    twin.setSampleRate(44100.0f);
    const long comparedBefore = twin.compared, finiteBefore = twin.finiteNonZero;
    for (int call = 0; call < 60 && same; ++call) same = randomCall(twin, dice, false);
    EXPECT_GT(twin.finiteNonZero - finiteBefore, (twin.compared - comparedBefore) / 2)
        << "too few outputs compared after the non-finite stretch";
    EXPECT_TRUE(same);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LongRuns, testing::Values(1u, 2u, 7u, 1234u, 99991u, 31337u));

}  // namespace

namespace {

// Inputs chosen sample by sample so that the band state, and with it the
// sine's argument (half the band), sweeps given ranges: below and across
// pi/4, where the sine's reduction leaves quadrant 0, across pi/2, and about
// 2^20, where a different reduction takes over. "Freq" 1 and "Reso" 0 make f = 1.225 and
// r = 1; the sign alternates so that the low state stays bounded.
TEST(Sweeps, TheSineArgumentCrossesItsRangeBoundaries) {
    struct Range {
        double from, to;
    };
    // Narrow ranges too, so that whole blocks stay on one side of a bound.
    const Range ranges[] = {{0.70, 0.90},     {0.70, 0.78}, {0.775, 0.7999},
                            {0.7854, 0.7999}, {1.50, 1.65}, {0x1p20 - 64.0, 0x1p20 + 64.0}};
    Twin twin(4242);
    twin.setParameter(0, 1.0f);
    twin.setParameter(1, 0.0f);
    ASSERT_TRUE(twin.process(Stereo<double>(4, 0.25), 1));  // a single frame reaches the targets
    const double f = 1.225 * 1.0 * 1.0, r = 1.0;
    Dice dice(3);
    bool same = true;
    for (const Range& range : ranges) {
        for (int call = 0; call < 40 && same; ++call) {
            const std::int32_t sizes[] = {256, 3, 64, 1, 100};
            const std::int32_t frames = sizes[call % 5];
            double low[2] = {twin.model.lowL, twin.model.lowR};
            double band[2] = {twin.model.bandL, twin.model.bandR};
            const bool single = call % 2 == 1;
            Stereo<double> in(frames + 3);
            for (std::int32_t k = 0; k < frames; ++k) {
                for (int ch = 0; ch < 2; ++ch) {
                    const double argument =
                        range.from + (range.to - range.from) * (dice.unit() + 1.0) * 0.5;
                    const double wanted = (k % 2 == ch ? 2.0 : -2.0) * argument;
                    const double lowNext = low[ch] + f * band[ch];
                    double x = ((wanted - band[ch]) / f + lowNext + r * band[ch]) / r;
                    if (single) x = static_cast<float>(x);
                    (ch == 0 ? in.left : in.right)[static_cast<std::size_t>(k)] = x;
                    low[ch] = lowNext;
                    band[ch] = band[ch] + f * ((r * x - lowNext) - r * band[ch]);
                }
            }
            if (single) {
                Stereo<float> narrow(in.left.size());
                for (std::size_t i = 0; i < in.left.size(); ++i) {
                    narrow.left[i] = static_cast<float>(in.left[i]);
                    narrow.right[i] = static_cast<float>(in.right[i]);
                }
                same = twin.process(narrow, frames);
            } else {
                same = twin.process(in, frames);
            }
        }
        // The steering worked: the last band value lies in the range.
        const double reached = std::fabs(twin.model.bandL * 0.5);
        EXPECT_GE(reached, range.from * 0.999) << "range from " << range.from;
        EXPECT_LE(reached, range.to * 1.001) << "range to " << range.to;
    }
    EXPECT_TRUE(same);
}

}  // namespace
