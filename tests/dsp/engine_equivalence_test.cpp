// The engine computes each block in runs, both channels per register, with
// bit-level exponents and powers of two and cached preparation results. This
// checks it against the signal path written sample by sample, as plainly as
// it reads, with the C library's frexp and pow, over random sessions: every
// output sample and every state field must match to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "filter_engine.h"
#include "math.h"

namespace {

// Provides a plain per-sample reference filter and plays random sessions through it and the
// engine, demanding matching bits. A session owns one of each, starts them with equal noise
// states, and for each block prepares both with the same settings before running them on equal
// input. Filter memory, ramp ends and noise states carry over between blocks, so state is compared
// after each block as well as output. Reordering the arithmetic here can change the last bits and
// break the match.
struct LiteralEngine {
    double lowL = 0.0, lowR = 0.0, bandL = 0.0, bandR = 0.0;
    double freqPrev = 0.5, freqTarget = 0.5;
    double resoPrev = 0.5, resoTarget = 0.5;
    double gainPrev = 1.0, gainTarget = 1.0;
    std::uint32_t noiseL = 1, noiseR = 1;

    // Advances a noise state by one xorshift step. Zero maps to zero, so a state must start
    // non-zero; 1 becomes 8193, stays so through the right shift, and ends as 270369.
    static std::uint32_t step(std::uint32_t x) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    // Swaps a near-zero input for a tiny positive value scaled from the noise state, between about
    // 1.18e-17 and 5.1e-8 for a non-zero state. The state is read but not advanced, and NaN passes
    // through because the comparison is false.
    static double guard(double x, std::uint32_t state) {
        if (std::fabs(x) < 1.18e-23) return static_cast<double>(state) * 1.18e-17;
        return x;
    }

    // Adds noise scaled by the output's binary exponent, taken after rounding to float. For y =
    // 1.0 frexp gives e = 1, so the noise reaches about 1.1e-7 either way, a little under the
    // float step above 1.0. The state advances first, so the new value is the one used.
    static double dither(double y, std::uint32_t& state) {
        int e = 0;
        std::frexp(static_cast<double>(static_cast<float>(y)), &e);
        state = step(state);
        return y + (static_cast<double>(state) - 2147483647.0) * 5.5e-36 *
                       std::pow(2.0, static_cast<double>(e + 62));
    }

    // Makes the old targets the start of the next ramp, so it must run once per block, before
    // process, and shift them before computing new ones.
    void prepare(float freq, float reso, float output, float sampleRate) {
        const double s = sampleRate;
        freqPrev = freqTarget;
        resoPrev = resoTarget;
        gainPrev = gainTarget;
        freqTarget = dsp::power(freq, s * 2.2675736961451248e-05 + 1.0) * 1.225;
        resoTarget = dsp::power(1.0 - static_cast<double>(reso), 2.0);
        // The floor keeps the divisor below from reaching zero and caps the gain factor at about
        // 31.6. For reso = 0.97 the square is about 0.0009 and is raised to 0.001.
        if (resoTarget < 0.001) resoTarget = 0.001;
        gainTarget = static_cast<double>(output) / std::sqrt(resoTarget);
    }

    template <typename Sample>
    void process(Sample* const* in, Sample* const* out, std::int32_t frames) {
        constexpr bool single = sizeof(Sample) == sizeof(float);
        for (std::int32_t k = 0; k < frames; ++k) {
            // Both inputs are read before either output is written, which is what allows in-place
            // and crossed buffers.
            double xL = in[0][k];
            double xR = in[1][k];
            xL = guard(xL, noiseL);
            xR = guard(xR, noiseR);
            // Weight of the old value: with 4 frames it runs 0.75, 0.5, 0.25, 0, so the last frame
            // lands on the target.
            const double w = static_cast<double>(frames - 1 - k) / static_cast<double>(frames);
            const double f = w * freqPrev + (1.0 - w) * freqTarget;
            const double r = w * resoPrev + (1.0 - w) * resoTarget;
            const double g = w * gainPrev + (1.0 - w) * gainTarget;
            // The low state moves first, using the old band; the band update then uses the new
            // low. Swapping them gives different results.
            lowL = lowL + f * bandL;
            bandL = bandL + f * ((r * xL - lowL) - r * bandL);
            double yL = (lowL - dsp::sine(bandL * 0.5)) * g;
            lowR = lowR + f * bandR;
            bandR = bandR + f * ((r * xR - lowR) - r * bandR);
            double yR = (lowR - dsp::sine(bandR * 0.5)) * g;
            if (single) {
                yL = dither(yL, noiseL);
                yR = dither(yR, noiseR);
            } else {
                // The double path adds no dither but still steps the states, so they advance once
                // per frame whichever path runs.
                noiseL = step(noiseL);
                noiseR = step(noiseR);
            }
            out[0][k] = static_cast<Sample>(yL);
            out[1][k] = static_cast<Sample>(yR);
        }
    }
};

// Bit for bit, except that any NaN matches any NaN: which operand's NaN an
// operation passes on depends on the order the compiler gives commutative
// operands, not on the arithmetic.
template <typename T>
bool sameBits(T a, T b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

::testing::AssertionResult sameState(const dsp::FilterEngine& e, const LiteralEngine& m) {
    const double ours[] = {e.lowL, e.lowR, e.bandL, e.bandR, e.freqPrev,
                           e.freqTarget, e.resoPrev, e.resoTarget, e.gainPrev, e.gainTarget};
    const double theirs[] = {m.lowL, m.lowR, m.bandL, m.bandR, m.freqPrev,
                             m.freqTarget, m.resoPrev, m.resoTarget, m.gainPrev, m.gainTarget};
    const char* names[] = {"lowL", "lowR", "bandL", "bandR", "freqPrev",
                           "freqTarget", "resoPrev", "resoTarget", "gainPrev", "gainTarget"};
    for (int i = 0; i < 10; ++i)
        if (!sameBits(ours[i], theirs[i]))
            return ::testing::AssertionFailure()
                   << names[i] << ": " << ours[i] << " vs literal " << theirs[i];
    if (e.noiseL != m.noiseL || e.noiseR != m.noiseR)
        return ::testing::AssertionFailure() << "noise states differ";
    return ::testing::AssertionSuccess();
}

// One random session: settings change (or stay bit for bit) between blocks,
// block sizes from 0 to 4096, both paths alternating on one state, inputs
// from silence to overload and NaN, and sometimes in place, crossed or not.
class Session {
public:
    explicit Session(std::uint32_t seed) : rng(seed) {
        engine.noiseL = literal.noiseL = pickState();
        engine.noiseR = literal.noiseR = pickState();
    }

    void block() {
        if (chance(0.6)) freq = pickParameter();
        if (chance(0.6)) reso = pickParameter();
        if (chance(0.4)) output = pickParameter();
        if (chance(0.2)) rate = pick({44100.0f, 48000.0f, 88200.0f, 96000.0f, 22050.0f, 8000.0f,
                                      192000.0f, 44100.5f});
        const std::int32_t frames = pickFrames();
        // Both are prepared even for a block of 0 frames, so their ramp ends shift together.
        engine.prepare({freq, reso, output}, rate);
        literal.prepare(freq, reso, output, rate);
        if (chance(0.5))
            run<float>(frames);
        else
            run<double>(frames);
    }

    const dsp::FilterEngine& ours() const { return engine; }
    const LiteralEngine& theirs() const { return literal; }

private:
    template <typename Sample>
    void run(std::int32_t frames) {
        const std::size_t n = static_cast<std::size_t>(frames);
        std::vector<Sample> inL(n), inR(n);
        fillInput(inL);
        fillInput(inR);
        // The model's copies are taken before anything is processed, because the engine may
        // overwrite its input in place.
        std::vector<Sample> modelL = inL, modelR = inR, outL(n), outR(n);
        Sample* modelBuffers[2] = {modelL.data(), modelR.data()};
        const int layout = static_cast<int>(rng() % 3);  // separate, in place, crossed
        Sample* in[2] = {inL.data(), inR.data()};
        Sample* out[2] = {outL.data(), outR.data()};
        if (layout == 1) {
            out[0] = inL.data();
            out[1] = inR.data();
        } else if (layout == 2) {
            out[0] = inR.data();
            out[1] = inL.data();
        }
        // The model repeats the engine's buffer layout on its own copies: in layout 2 the left
        // output lands in the right input's buffer.
        Sample* modelOut[2] = {layout == 2 ? modelR.data() : modelL.data(),
                               layout == 2 ? modelL.data() : modelR.data()};
        std::vector<Sample> separateL(n), separateR(n);
        if (layout == 0) {
            modelOut[0] = separateL.data();
            modelOut[1] = separateR.data();
        }
        literal.process<Sample>(modelBuffers, modelOut, frames);
        if (frames > 0) engine.process(in[0], in[1], out[0], out[1], frames);
        for (std::size_t k = 0; k < n; ++k) {
            for (int c = 0; c < 2; ++c) {
                if (!sameBits(out[c][k], modelOut[c][k])) {
                    ADD_FAILURE() << (sizeof(Sample) == 4 ? "single" : "double")
                                  << " path, layout " << layout << ", " << frames
                                  << " frames, channel " << c << ", frame " << k << ": "
                                  << out[c][k] << " vs literal " << modelOut[c][k];
                    return;
                }
            }
        }
    }

    template <typename Sample>
    void fillInput(std::vector<Sample>& x) {
        const int kind = static_cast<int>(rng() % 6);
        std::normal_distribution<double> audio(0.0, 0.3);
        for (auto& v : x) {
            switch (kind) {
                case 0: v = 0; break;  // silence
                case 1: v = static_cast<Sample>(pick({1.18e-23, -1.18e-23, 1e-24, -0.0, 1e-30,
                                                      1.17e-23, 1.19e-23, 1e-40}));
                        break;
                case 2: v = static_cast<Sample>(audio(rng) * pick({1e3, 1e10, 1e30})); break;
                case 3:
                    v = chance(0.01) ? pick({std::numeric_limits<Sample>::quiet_NaN(),
                                             std::numeric_limits<Sample>::infinity()})
                                     : static_cast<Sample>(audio(rng));
                    break;
                default: v = static_cast<Sample>(chance(0.05) ? 0.0 : audio(rng)); break;
            }
        }
    }

    float pickParameter() {
        if (chance(0.02)) return std::numeric_limits<float>::quiet_NaN();
        if (chance(0.1)) return pick({0.0f, 1.0f, 0.5f, 0.97f, 0.9685f, 1.5f, -0.25f});
        return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    }

    std::int32_t pickFrames() {
        // About 30% of blocks take a listed edge size, 35% stay below 300 frames and 35% are drawn
        // from 0 to 4096.
        if (chance(0.3)) return pick({0, 1, 2, 31, 63, 64, 65, 127, 128, 129, 4096});
        if (chance(0.5)) return static_cast<std::int32_t>(rng() % 300);
        return static_cast<std::int32_t>(rng() % 4097);
    }

    std::uint32_t pickState() {
        if (chance(0.2)) return pick({1u, 16386u, 0x80000000u, 0xffffffffu});
        // Setting the lowest bit rules out zero, a state that step cannot leave.
        return static_cast<std::uint32_t>(rng()) | 1u;
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }

    template <typename T>
    T pick(std::initializer_list<T> values) {
        return values.begin()[rng() % values.size()];
    }

    // One generator feeds all the random choices, so a seed replays its session; adding or moving
    // a draw changes what follows.
    std::mt19937 rng;
    dsp::FilterEngine engine;
    LiteralEngine literal;
    float freq = 0.5f, reso = 0.5f, output = 1.0f, rate = 44100.0f;
};

TEST(EngineEquivalence, MatchesTheLiteralModelOverRandomSessions) {
    for (std::uint32_t seed = 1; seed <= 120; ++seed) {
        Session session(seed);
        for (int block = 0; block < 24; ++block) {
            session.block();
            ASSERT_TRUE(sameState(session.ours(), session.theirs()))
                << "session " << seed << ", after block " << block;
            // An output mismatch is recorded without stopping the session, so this check ends the
            // run at the first bad block even when the states agree.
            if (::testing::Test::HasFailure()) FAIL() << "session " << seed << ", block " << block;
        }
    }
}

}  // namespace
