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
#include "lifecycle.h"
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

// A parameter change inside a block, as VST3 and CLAP hosts send them: from
// frame offset on, the parameter index has value.
struct ValueChange {
    std::int32_t offset;
    std::int32_t index;
    float value;
};

class PluginCore {
public:
    // Draws the noise seeds from the C library's rand(), left first: a host
    // that seeds rand() the same way gets instances that start alike.
    explicit PluginCore(Lifecycle lifecycle) noexcept;

    // [any thread] values outside the table's range are kept as given (the
    // engine copes with any float); an unknown index changes nothing.
    void setValue(std::int32_t index, float value) noexcept {
        if (isParameterIndex(index)) values[index].store(value, std::memory_order_relaxed);
    }
    // [any thread] 0 for an unknown index.
    float value(std::int32_t index) const noexcept {
        return isParameterIndex(index) ? values[index].load(std::memory_order_relaxed) : 0.0f;
    }
    Values currentValues() const noexcept;

    // [host thread] while no process call runs, as every format's host
    // promises; 44100 until a host sets one.
    void setSampleRate(float rate) noexcept { sampleRate = rate; }
    float rate() const noexcept { return sampleRate; }

    // [host thread] the saved state (state.h); a chunk that is not ours
    // changes nothing and gives false.
    void writeState(unsigned char* bytes) const noexcept;
    bool readState(const void* data, std::int64_t size) noexcept;

    // [host thread] what switching on and off does in this format
    // (lifecycle.h).
    void activate() noexcept;
    void deactivate() noexcept { deactivated = true; }

    // [audio thread] one engine call: the values and the rate read once, the
    // ramps prepared, then the block; an empty block still prepares. Outputs
    // may be the inputs, crossed or not; the buffers are not checked here.
    template <typename Sample>
    void process(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                 std::int32_t frames) noexcept {
        engine.prepare(engineValues(), sampleRate);
        if (frames > 0) engine.process(inL, inR, outL, outR, frames);
    }

    // [audio thread] the same with the channels as the host's arrays, read
    // only once the ramps are prepared and only for a block that is not
    // empty: a one-frame call then keeps fewer values across the
    // preparation.
    template <typename Sample>
    void process(Sample* const* inputs, Sample* const* outputs, std::int32_t frames) noexcept {
        engine.prepare(engineValues(), sampleRate);
        if (frames > 0) engine.process(inputs[0], inputs[1], outputs[0], outputs[1], frames);
    }

    // [audio thread] a block with parameter changes at frame offsets, in
    // offset order: the block is cut where a value changes, and each part
    // is one engine call with the values then in force, so the output is
    // the one of a host that splits the block there and sets the values in
    // between. A change that leaves a value as it is (bit for bit) cuts
    // nothing; one at an offset before the previous one takes effect at the
    // previous one, one at or past the end after the block. Unknown indices
    // are ignored.
    template <typename Sample>
    void process(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                 std::int32_t frames, const ValueChange* changes, std::size_t count) noexcept;

    // For tests and tools: the engine's state, read-only.
    const dsp::FilterState& engineState() const noexcept { return engine.state(); }

private:
    static bool sameBits(float a, float b) noexcept {
        std::uint32_t x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x == y;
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
    Lifecycle lifecycle;
    bool deactivated = false;
    dsp::NoiseSeeds seeds;  // as drawn when the instance was made
    dsp::FilterEngine engine;

    static_assert(std::atomic<float>::is_always_lock_free);
};

template <typename Sample>
void PluginCore::process(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                         std::int32_t frames, const ValueChange* changes,
                         std::size_t count) noexcept {
    if (frames < 0) frames = 0;
    std::int32_t done = 0;
    bool called = false;
    for (std::size_t k = 0; changes && k < count; ++k) {
        const ValueChange& change = changes[k];
        if (!isParameterIndex(change.index)) continue;
        if (sameBits(value(change.index), change.value)) continue;
        const std::int32_t at = change.offset < done     ? done
                                : change.offset > frames ? frames
                                                         : change.offset;
        if (at > done) {
            process(inL + done, inR + done, outL + done, outR + done, at - done);
            done = at;
            called = true;
        }
        setValue(change.index, change.value);
    }
    if (done < frames || !called)
        process(inL + done, inR + done, outL + done, outR + done, frames - done);
}

}  // namespace core
