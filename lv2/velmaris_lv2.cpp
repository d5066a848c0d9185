// The LV2 edition: the same engine behind LV2's descriptor. Each run() is one
// process call of the VST edition's single-precision path, so both give the
// same bits for the same calls.
#include <lv2/core/lv2.h>

#include <cfloat>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>

#include "filter_engine.h"

namespace {

constexpr const char* kPluginUri = "urn:quillmoth:velmaris";

// Port indices as velmaris.ttl declares them.
enum Port : std::uint32_t { kInL, kInR, kOutL, kOutR, kFreq, kReso, kOutput };

// The defaults of velmaris.ttl: what a control port left unconnected reads.
constexpr dsp::ParameterValues kDefaultValues{0.5f, 0.5f, 1.0f};

// The engine takes a signed 32-bit frame count.
constexpr std::uint32_t kMaxFramesPerCall = INT32_MAX;

// The rate held as a 32-bit float, as the VST base class holds the host's.
// Rates beyond float's range become infinities, as the hardware conversion
// gives, without the undefined conversion in C++.
float heldRate(double rate) noexcept {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    if (rate > FLT_MAX) return kInfinity;
    if (rate < -FLT_MAX) return -kInfinity;
    return static_cast<float>(rate);
}

class Instance {
public:
    explicit Instance(double rate) noexcept : sampleRate(heldRate(rate)) {
        engine.seedNoise();
        fresh = engine;
    }

    void connect(std::uint32_t port, void* data) noexcept {
        switch (port) {
            case kInL: inL = static_cast<const float*>(data); break;
            case kInR: inR = static_cast<const float*>(data); break;
            case kOutL: outL = static_cast<float*>(data); break;
            case kOutR: outR = static_cast<float*>(data); break;
            case kFreq: freq = static_cast<const float*>(data); break;
            case kReso: reso = static_cast<const float*>(data); break;
            case kOutput: output = static_cast<const float*>(data); break;
            default: break;
        }
    }

    // A reactivated instance forgets its history, as LV2 asks: it sounds as
    // it did new, with the seeds it drew then. The first activation changes
    // nothing, even after runs a host should not have made before it.
    void activate() noexcept {
        if (deactivated) engine = fresh;
        deactivated = false;
    }
    void deactivate() noexcept { deactivated = true; }

    void run(std::uint32_t frames) noexcept {
        do {
            const std::uint32_t count = frames < kMaxFramesPerCall ? frames : kMaxFramesPerCall;
            process(static_cast<std::int32_t>(count));
            frames -= count;
        } while (frames > 0);
    }

private:
    // One process call: the controls read once, then the block.
    void process(std::int32_t frames) noexcept {
        if (freq) values.freq = *freq;
        if (reso) values.reso = *reso;
        if (output) values.output = *output;
        engine.prepare(values, sampleRate);
        if (frames == 0) return;
        if (!inL || !inR || !outL || !outR) {
            // Not a state any host should leave: nothing to filter into or
            // from, so the outputs that exist carry silence.
            for (float* out : {outL, outR})
                if (out)
                    for (std::int32_t k = 0; k < frames; ++k) out[k] = 0.0f;
            return;
        }
        engine.process(inL, inR, outL, outR, frames);
    }

    float sampleRate;
    dsp::ParameterValues values = kDefaultValues;
    const float* inL = nullptr;
    const float* inR = nullptr;
    float* outL = nullptr;
    float* outR = nullptr;
    const float* freq = nullptr;
    const float* reso = nullptr;
    const float* output = nullptr;
    dsp::FilterEngine engine;
    dsp::FilterEngine fresh;  // as seeded at instantiation
    bool deactivated = false;
};

Instance* instanceOf(LV2_Handle handle) noexcept {
    return static_cast<Instance*>(handle);
}

// [instantiation thread] null when the instance cannot be made.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    return new (std::nothrow) Instance(rate);
}

// [audio thread] a port outside the seven is ignored.
void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
    if (Instance* instance = instanceOf(handle)) instance->connect(port, data);
}

// [instantiation thread]
void activate(LV2_Handle handle) {
    if (Instance* instance = instanceOf(handle)) instance->activate();
}

// [audio thread] outputs may be the input buffers, crossed or not.
void run(LV2_Handle handle, std::uint32_t frames) {
    if (Instance* instance = instanceOf(handle)) instance->run(frames);
}

// [instantiation thread]
void deactivate(LV2_Handle handle) {
    if (Instance* instance = instanceOf(handle)) instance->deactivate();
}

// [instantiation thread]
void cleanup(LV2_Handle handle) {
    delete instanceOf(handle);
}

// [any thread] no extensions.
const void* extensionData(const char*) {
    return nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, activate,
                                    run,        deactivate,  cleanup,     extensionData};

}  // namespace

// [any thread] the library's only plug-in, at index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
