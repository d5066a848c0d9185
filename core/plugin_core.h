// One plug-in instance as every format sees it: the parameter values the
// host sets, the sample rate, the saved state and the signal path behind
// them. A format's layer translates its host's calls into these and adds
// nothing of its own to the sound.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "filter_engine.h"
#include "format_rules.h"
#include "parameters.h"
#include "state.h"

namespace core {

// A host's double (a rate, a value) as the 32-bit float the core holds, as
// VST 2.4 hosts hand them: values beyond float's range become infinities, as
// the hardware conversion gives, without the undefined conversion in C++.
inline float heldFloat(double value) noexcept {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    if (value > FLT_MAX) return kInfinity;
    if (value < -FLT_MAX) return -kInfinity;
    return static_cast<float>(value);
}

// Whether two values are the same float, bit for bit: NaN is NaN, -0.0 is
// not 0.0.
inline bool sameBits(float a, float b) noexcept {
    std::uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

class PluginCore {
public:
    // Draws the noise seeds from the C library's rand(), left first: a host
    // that seeds rand() the same way gets instances that start alike.
    explicit PluginCore(FormatRules rules) noexcept;

    // [any thread] a value as the host gives it, taken by the format's rule
    // (format_rules.h); an unknown index changes nothing.
    void setValue(std::int32_t index, double value) noexcept {
        if (isParameterIndex(index)) store(index, value);
    }
    // [any thread] 0 for an unknown index.
    float value(std::int32_t index) const noexcept {
        return isParameterIndex(index) ? values[index].load(std::memory_order_relaxed) : 0.0f;
    }
    Values currentValues() const noexcept;

    // [host thread] while no process call runs, as every format's host
    // promises; 44100 until a host sets one. False, and the rate kept, for
    // one that is no rate (format_rules.h); a rate beyond float's range is
    // held as an infinity, as VST 2.4 hosts hand their rates.
    bool setSampleRate(double rate) noexcept {
        if (!isUsableRate(rate)) return false;
        sampleRate = heldFloat(rate);
        return true;
    }
    float rate() const noexcept { return sampleRate; }

    // [host thread] the saved state (state.h); a chunk that is not ours
    // changes nothing and gives false.
    void writeState(unsigned char* bytes) const noexcept;
    bool readState(const void* data, std::int64_t size) noexcept;

    // [host thread] what switching on and off does in this format
    // (format_rules.h).
    void activate() noexcept;
    void deactivate() noexcept { deactivated = true; }

    // [audio thread] one engine call: the values and the rate read once, the
    // ramps prepared, then the block; an empty block still prepares. Outputs
    // may be the inputs, crossed or not; the buffers are not checked here.
    template <typename Sample>
    void process(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                 std::int32_t frames) noexcept {
        engine.prepareAndProcess(engineValues(), sampleRate, inL, inR, outL, outR, frames);
    }

    // [audio thread] the same with the channels as the host's arrays, read
    // only once the ramps are prepared and only for a block that is not
    // empty: a one-frame call then keeps fewer values across the
    // preparation.
    template <typename Sample>
    void process(Sample* const* inputs, Sample* const* outputs, std::int32_t frames) noexcept {
        // Both ways end in a tail call, so that neither needs a stack frame.
        if (frames > 0)
            engine.prepareAndProcess(engineValues(), sampleRate, inputs[0], inputs[1], outputs[0],
                                     outputs[1], frames);
        else
            engine.prepareAndProcess<Sample>(engineValues(), sampleRate, nullptr, nullptr, nullptr,
                                             nullptr, frames);
    }

    // For tests and tools: the engine's state, read-only.
    const dsp::FilterState& engineState() const noexcept { return engine.state(); }

private:
    template <typename Sample>
    friend class BlockSplitter;

    template <typename Sample>
    void processWith(const dsp::ParameterValues& current, const Sample* inL, const Sample* inR,
                     Sample* outL, Sample* outR, std::int32_t frames) noexcept {
        // A waiting part's values have almost always changed: prepareAndProcess
        // would take its slower way.
        engine.prepare(current, sampleRate);
        engine.process(inL, inR, outL, outR, frames);
    }

    // The value a host's number gives under the format's rule; false when
    // it leaves the parameter as it is.
    bool taken(std::int32_t index, double value, float& result) const noexcept {
        if (rules.values == ValueRule::keptAsGiven) {
            result = heldFloat(value);
            return true;
        }
        if (!holdToRange(kParameters[index], value)) return false;
        result = static_cast<float>(value);
        return true;
    }
    void store(std::int32_t index, double value) noexcept {
        float result;
        if (taken(index, value, result)) values[index].store(result, std::memory_order_relaxed);
    }

    // The indices are the table's own: no check on the audio thread's way.
    dsp::ParameterValues engineValues() const noexcept {
        return {values[kFreq].load(std::memory_order_relaxed),
                values[kReso].load(std::memory_order_relaxed),
                values[kOutput].load(std::memory_order_relaxed)};
    }

    // Written by the host on any thread and read once per block; relaxed
    // atomics make that race-free at the cost of plain loads and stores on
    // x86.
    std::atomic<float> values[kParameterCount];
    float sampleRate = 44100.0f;
    FormatRules rules;
    bool deactivated = false;
    dsp::NoiseSeeds seeds;  // as drawn when the instance was made
    dsp::FilterEngine engine;

    static_assert(std::atomic<float>::is_always_lock_free);
};

// [audio thread] a block with value changes inside it, fed one change at
// a time in offset order, as VST3 and CLAP hosts send them: the block is cut
// where a value changes, and each part is one engine call with the values
// then in force, so the output is the one of a host that splits the block
// there and sets the values in between. A change that leaves a value as it
// is (bit for bit, after the format's rule) cuts nothing; one at an offset
// before the previous one takes effect at the previous one, one at or past
// the end after the block. Unknown indices are ignored. finish() runs what
// is left; a block with no part run before it still prepares once.
//
// Parts wait, a few at a time, until the next ones are known: the engine then
// works out their "Freq" targets together, which
// costs far less than one after another when the automation is dense. The
// values take effect in the instance at once, as each change comes.
template <typename Sample>
class BlockSplitter {
public:
    BlockSplitter(PluginCore& instance, const Sample* inputL, const Sample* inputR, Sample* outputL,
                  Sample* outputR, std::int32_t blockFrames) noexcept
        : plugin(instance),
          inL(inputL),
          inR(inputR),
          outL(outputL),
          outR(outputR),
          frames(blockFrames < 0 ? 0 : blockFrames) {}

    void change(std::int32_t offset, std::int32_t index, double value) noexcept {
        if (!isParameterIndex(index)) return;
        float result;
        if (!plugin.taken(index, value, result)) return;
        if (sameBits(plugin.value(index), result)) return;
        const std::int32_t at = offset < cut ? cut : offset > frames ? frames : offset;
        if (at > cut) endPart(at);
        plugin.values[index].store(result, std::memory_order_relaxed);
    }

    void finish() noexcept {
        if (waiting == 0) {
            // Nothing waits (a block without changes, the usual case): the
            // rest runs at once, with the values in force.
            if (done < frames || !ran) {
                plugin.process(inL + done, inR + done, outL + done, outR + done, frames - done);
                done = cut = frames;
                ran = true;
            }
            return;
        }
        if (cut < frames) endPart(frames);
        runWaiting();
    }

private:
    struct Part {
        dsp::ParameterValues values;
        std::int32_t end;
    };
    static constexpr int kWaitingParts = dsp::FilterEngine::kAnticipated;

    // The part from the last cut to `end`, with the values in force now.
    void endPart(std::int32_t end) noexcept {
        if (waiting == kWaitingParts) runWaiting();
        parts[waiting++] = {plugin.engineValues(), end};
        cut = end;
    }

    // Out of line: the layer's loop over its host's events, and its block
    // without changes, stay small.
    [[gnu::noinline]] void runWaiting() noexcept {
        if (waiting > 1) {
            float freqs[kWaitingParts];
            for (int i = 0; i < waiting; ++i) freqs[i] = parts[i].values.freq;
            plugin.engine.anticipate(freqs, waiting, plugin.sampleRate);
        }
        for (int i = 0; i < waiting; ++i) {
            const std::int32_t end = parts[i].end;
            plugin.processWith(parts[i].values, inL + done, inR + done, outL + done, outR + done,
                               end - done);
            done = end;
        }
        waiting = 0;
        ran = true;
    }

    PluginCore& plugin;
    const Sample* inL;
    const Sample* inR;
    Sample* outL;
    Sample* outR;
    std::int32_t frames;
    std::int32_t done = 0;  // the frames run
    std::int32_t cut = 0;   // the frames run or waiting
    int waiting = 0;
    bool ran = false;
    Part parts[kWaitingParts];
};

}  // namespace core
