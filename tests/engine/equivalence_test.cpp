// The engine computes each block in runs, both channels per register, with
// bit-level exponents and powers of two and cached preparation results. This
// checks it against the plain per-sample model (frexp and pow for the
// dither) over random sessions: every output sample and every state field
// must match to the bit; and each vector path this processor can run against
// the base path (SSE2 or NEON), which every build has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "../reference/reference_engine.h"
#include "filter_engine.h"
#include "same_bits.h"

namespace {

using support::sameBits;

::testing::AssertionResult sameState(const dsp::FilterState& e, const reference::Engine& m) {
    // The three arrays are matched by position alone: a field added to one must be added to the
    // others at the same place, and the loop's bound of 10 raised with them.
    const double ours[] = {e.lowL,       e.lowR,     e.bandL,      e.bandR,    e.freqPrev,
                           e.freqTarget, e.resoPrev, e.resoTarget, e.gainPrev, e.gainTarget};
    const double theirs[] = {m.lowL,       m.lowR,     m.bandL,      m.bandR,    m.freqPrev,
                             m.freqTarget, m.resoPrev, m.resoTarget, m.gainPrev, m.gainTarget};
    const char* names[] = {"lowL",       "lowR",     "bandL",      "bandR",    "freqPrev",
                           "freqTarget", "resoPrev", "resoTarget", "gainPrev", "gainTarget"};
    for (int i = 0; i < 10; ++i)
        if (!sameBits(ours[i], theirs[i]))
            return ::testing::AssertionFailure()
                   << names[i] << ": " << ours[i] << " vs model " << theirs[i];
    if (e.noiseL != m.noiseL || e.noiseR != m.noiseR)
        return ::testing::AssertionFailure() << "noise states differ";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameState(const dsp::FilterState& e, const dsp::FilterState& b) {
    // The same comparison between two engines, in the same field order; the message gives only the
    // position, so field 4 is freqPrev.
    const double ours[] = {e.lowL,       e.lowR,     e.bandL,      e.bandR,    e.freqPrev,
                           e.freqTarget, e.resoPrev, e.resoTarget, e.gainPrev, e.gainTarget};
    const double theirs[] = {b.lowL,       b.lowR,     b.bandL,      b.bandR,    b.freqPrev,
                             b.freqTarget, b.resoPrev, b.resoTarget, b.gainPrev, b.gainTarget};
    for (int i = 0; i < 10; ++i)
        if (!sameBits(ours[i], theirs[i]))
            return ::testing::AssertionFailure()
                   << "field " << i << ": " << ours[i] << " vs " << theirs[i];
    if (e.noiseL != b.noiseL || e.noiseR != b.noiseR)
        return ::testing::AssertionFailure() << "noise states differ";
    return ::testing::AssertionSuccess();
}

// One random session: settings change (or stay bit for bit) between blocks,
// block sizes from 0 to 4096 (or only one-frame blocks, which every path
// takes frame by frame in registers), both paths alternating on one state,
// inputs from silence to overload and NaN, and sometimes in place, crossed or
// not.
class Session {
public:
    explicit Session(std::uint32_t seed, dsp::VectorPath path = dsp::bestVectorPath(),
                     bool oneFrameBlocks = false)
        : rng(seed), oneFrameOnly(oneFrameBlocks) {
        // The model draws its seeds first and both engines are then built from them, since all
        // three must start from the same noise states for their output to agree. Each seed is
        // drawn in its own statement, which fixes the order of the draws.
        model.noiseL = pickState();
        model.noiseR = pickState();
        engine = dsp::FilterEngine({model.noiseL, model.noiseR}, path);
        base = dsp::FilterEngine({model.noiseL, model.noiseR}, dsp::VectorPath::base);
    }

    void block() {
        // A setting that is not redrawn keeps its exact bits, NaN included, so many blocks repeat
        // earlier settings and reach the cached preparation results; the others force new ones.
        if (chance(0.6)) freq = pickParameter();
        if (chance(0.6)) reso = pickParameter();
        if (chance(0.4)) output = pickParameter();
        if (chance(0.2))
            rate = pick(
                {44100.0f, 48000.0f, 88200.0f, 96000.0f, 22050.0f, 8000.0f, 192000.0f, 44100.5f});
        const std::int32_t frames = pickFrames();
        // All three get the same settings before any audio runs. The engines are prepared even
        // when the block turns out to have no frames, as the model prepares inside its process
        // call whatever the count.
        engine.prepare({freq, reso, output}, rate);
        base.prepare({freq, reso, output}, rate);
        model.paramFreq = freq;
        model.paramReso = reso;
        model.paramOutput = output;
        model.sampleRate = rate;
        if (chance(0.5))
            run<float>(frames);
        else
            run<double>(frames);
    }

    const dsp::FilterState& ours() const { return engine.state(); }
    const dsp::FilterState& baseState() const { return base.state(); }
    const reference::Engine& theirs() const { return model; }

private:
    template <typename Sample>
    void run(std::int32_t frames) {
        // Runs one block through the base path, the model and the engine under test, then compares
        // the samples. The order matters: the model's copies are taken and the base path is run
        // before the engine, which in two of the three layouts overwrites inL and inR.
        const std::size_t n = static_cast<std::size_t>(frames);
        std::vector<Sample> inL(n), inR(n);
        fillInput(inL);
        fillInput(inR);
        std::vector<Sample> modelL = inL, modelR = inR, outL(n), outR(n), baseL(n), baseR(n);
        if (frames > 0) base.process(inL.data(), inR.data(), baseL.data(), baseR.data(), frames);
        const Sample* baseOut[2] = {baseL.data(), baseR.data()};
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
        // The model gets the same layout on its own copies: crossed, its left output lands in the
        // right input's buffer; otherwise this is in place, until layout 0 below swaps in separate
        // buffers.
        Sample* modelOut[2] = {layout == 2 ? modelR.data() : modelL.data(),
                               layout == 2 ? modelL.data() : modelR.data()};
        std::vector<Sample> separateL(n), separateR(n);
        if (layout == 0) {
            modelOut[0] = separateL.data();
            modelOut[1] = separateR.data();
        }
        model.process<Sample>(modelBuffers, modelOut, frames);  // prepares too
        // An empty block never reaches the engines' process, while the model above is still called
        // with 0 frames for the preparation it does there.
        if (frames > 0) engine.process(in[0], in[1], out[0], out[1], frames);
        // Output c is channel c in every layout, so the base path's separate buffers can be
        // compared directly even with a crossed engine. The first difference ends the comparison,
        // which keeps one early error from reporting thousands of later samples.
        for (std::size_t k = 0; k < n; ++k) {
            for (int c = 0; c < 2; ++c) {
                if (!sameBits(out[c][k], baseOut[c][k])) {
                    ADD_FAILURE() << (sizeof(Sample) == 4 ? "single" : "double") << " path, layout "
                                  << layout << ", " << frames << " frames, channel " << c
                                  << ", frame " << k << ": " << out[c][k] << " vs the base path "
                                  << baseOut[c][k];
                    return;
                }
                if (!sameBits(out[c][k], modelOut[c][k])) {
                    ADD_FAILURE() << (sizeof(Sample) == 4 ? "single" : "double") << " path, layout "
                                  << layout << ", " << frames << " frames, channel " << c
                                  << ", frame " << k << ": " << out[c][k] << " vs model "
                                  << modelOut[c][k];
                    return;
                }
            }
        }
    }

    template <typename Sample>
    void fillInput(std::vector<Sample>& x) {
        // Drawn once for each buffer, so left and right can hold different kinds in one block,
        // such as silence beside overload. Kinds 4 and 5 both fall to the default, making ordinary
        // audio with some exact zeros a third of all buffers.
        const int kind = static_cast<int>(rng() % 6);
        std::normal_distribution<double> audio(0.0, 0.3);
        for (auto& v : x) {
            switch (kind) {
                case 0: v = 0; break;  // silence
                case 1:
                    // Tiny values on both sides of 1.18e-23, and a negative zero; 1e-40 is
                    // subnormal as a float but normal as a double.
                    v = static_cast<Sample>(
                        pick({1.18e-23, -1.18e-23, 1e-24, -0.0, 1e-30, 1.17e-23, 1.19e-23, 1e-40}));
                    break;
                case 2: v = static_cast<Sample>(audio(rng) * pick({1e3, 1e10, 1e30})); break;
                case 3:
                    // About one sample in a hundred is NaN or infinity, so a block of 300 frames
                    // has around three amid ordinary audio.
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
        // 1.5 and -0.25 lie outside 0 to 1 on purpose: nothing here holds them to the range, so
        // engine and model must treat them alike.
        if (chance(0.1)) return pick({0.0f, 1.0f, 0.5f, 0.97f, 0.9685f, 1.5f, -0.25f});
        return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    }

    std::int32_t pickFrames() {
        if (oneFrameOnly) return 1;
        // Three blocks in ten take a listed size, mostly powers of two and their neighbours, where
        // a run ends exactly, one frame short or one frame over. The rest are split evenly between
        // 0 to 299 and 0 to 4096 frames.
        if (chance(0.3))
            return pick({0, 1, 2, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 128, 129, 4096});
        if (chance(0.5)) return static_cast<std::int32_t>(rng() % 300);
        return static_cast<std::int32_t>(rng() % 4097);
    }

    std::uint32_t pickState() {
        if (chance(0.2)) return pick({1u, 16386u, 0x80000000u, 0xffffffffu});
        // Setting the lowest bit keeps a drawn state from ever being zero.
        return static_cast<std::uint32_t>(rng()) | 1u;
    }

    // Every choice draws from the one generator, so an added, removed or reordered draw changes
    // all that follows in a session, and a seed noted from an earlier failure no longer replays
    // it.
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }

    template <typename T>
    T pick(std::initializer_list<T> values) {
        // The list must not be empty, as its size is the divisor. A value listed twice would be
        // picked twice as often.
        return values.begin()[rng() % values.size()];
    }

    std::mt19937 rng;
    bool oneFrameOnly;
    // These seeds only let the members be built; the constructor replaces both engines once the
    // real seeds are drawn.
    dsp::FilterEngine engine{dsp::NoiseSeeds{1, 1}};
    dsp::FilterEngine base{dsp::NoiseSeeds{1, 1}, dsp::VectorPath::base};
    reference::Engine model;
    float freq = 0.5f, reso = 0.5f, output = 1.0f, rate = 44100.0f;
};

TEST(EngineEquivalence, MatchesTheLiteralModelOverRandomSessions) {
    for (std::uint32_t seed = 1; seed <= 120; ++seed) {
        Session session(seed);
        for (int block = 0; block < 24; ++block) {
            session.block();
            // State is compared after every block, so a drift shows in the block where it began,
            // even if no output sample has changed yet.
            ASSERT_TRUE(sameState(session.ours(), session.theirs()))
                << "session " << seed << ", after block " << block;
            // A sample mismatch is reported inside run without ending the test, so it is looked
            // for here; otherwise the session would go on from outputs already known to differ.
            if (::testing::Test::HasFailure()) FAIL() << "session " << seed << ", block " << block;
        }
    }
}

// Each path this build and processor can run, block by block against the
// base path and the model; the output says which could be exercised here.
// Sessions of blocks of every size, then sessions of one-frame blocks only,
// whose frame each path computes in its own code (the dither's zeros,
// infinities and NaNs, large taps and the guard among them).
TEST(EngineEquivalence, EveryVectorPathMatchesTheBasePathAndTheModel) {
    struct Sessions {
        std::uint32_t firstSeed;
        int count;
        int blocks;
        bool oneFrameBlocks;
    };
    // Seeds 1001 to 1060 and 2001 to 2060, apart from the 1 to 120 used above. One-frame sessions
    // get 64 blocks instead of 24, since each block advances the state by a single frame.
    const Sessions kinds[] = {{1001, 60, 24, false}, {2001, 60, 64, true}};
    for (const dsp::VectorPath path :
         {dsp::VectorPath::base, dsp::VectorPath::avx2, dsp::VectorPath::avx512}) {
        // A path that cannot run here is named and skipped rather than failed, so a pass covers
        // only the paths printed as exercised.
        if (!dsp::vectorPathAvailable(path)) {
            std::printf("%s: not available on this build or processor\n",
                        dsp::vectorPathName(path));
            continue;
        }
        std::printf("%s: exercised\n", dsp::vectorPathName(path));
        for (const Sessions& kind : kinds)
            for (std::uint32_t seed = kind.firstSeed; seed < kind.firstSeed + kind.count; ++seed) {
                Session session(seed, path, kind.oneFrameBlocks);
                for (int block = 0; block < kind.blocks; ++block) {
                    session.block();
                    ASSERT_TRUE(sameState(session.ours(), session.theirs()))
                        << dsp::vectorPathName(path) << ", session " << seed << ", after block "
                        << block;
                    // For the base path itself this compares two engines on the same path, and the
                    // check against the model is the one that tells something new.
                    ASSERT_TRUE(sameState(session.ours(), session.baseState()))
                        << dsp::vectorPathName(path) << " against the base path, session " << seed
                        << ", after block " << block;
                    if (::testing::Test::HasFailure())
                        FAIL() << dsp::vectorPathName(path) << ", session " << seed << ", block "
                               << block;
                }
            }
    }
}

}  // namespace
