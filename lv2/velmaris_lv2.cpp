// The LV2 edition: the plug-in core behind LV2's descriptor. Each run() is
// one process call of the VST edition's single-precision path, so both give
// the same bits for the same calls.
#include <lv2/core/lv2.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <new>

#include "host_buffers.h"
#include "host_entry.h"
#include "identity.h"
#include "plugin_core.h"
#include "ports.h"

namespace {

class Instance {
public:
    // The rate is one isUsableRate() takes.
    explicit Instance(double rate) noexcept { plugin.setSampleRate(rate); }

    // A port outside the seven is ignored.
    void connect(std::uint32_t port, void* data) noexcept {
        switch (port) {
            case lv2port::kInL: in[0] = static_cast<const float*>(data); return;
            case lv2port::kInR: in[1] = static_cast<const float*>(data); return;
            case lv2port::kOutL: out[0] = static_cast<float*>(data); return;
            case lv2port::kOutR: out[1] = static_cast<float*>(data); return;
            default: break;
        }
        if (port >= lv2port::kFirstControl && port < lv2port::kPortCount)
            controls[port - lv2port::kFirstControl] = static_cast<const float*>(data);
    }

    void activate() noexcept { plugin.activate(); }
    void deactivate() noexcept { plugin.deactivate(); }

    // In the engine's parts, as every format runs a long call.
    void run(std::uint32_t frames) noexcept {
        core::inParts(frames,
                      [this](std::uint32_t first, std::int32_t count) { process(first, count); });
    }

private:
    // One process call from frame first on: the controls read once, held to
    // their range, then the block. A control left unconnected, or holding a
    // NaN, keeps the value it had (at first the table's start).
    void process(std::uint32_t first, std::int32_t frames) noexcept {
        for (std::int32_t index = 0; index < core::kParameterCount; ++index)
            if (controls[index]) plugin.setValue(index, *controls[index]);
        if (frames > 0 && !(core::isUsableStereo(in, core::kChannels) &&
                            core::isUsableStereo(out, core::kChannels))) {
            // Not a state any host should leave: nothing to filter into or
            // from, so the outputs that exist carry silence.
            plugin.process<float>(nullptr, nullptr, nullptr, nullptr, 0);
            float* const from[core::kChannels] = {out[0] ? out[0] + first : nullptr,
                                                  out[1] ? out[1] + first : nullptr};
            core::silence(from, core::kChannels, frames);
            return;
        }
        plugin.process(in[0] + first, in[1] + first, out[0] + first, out[1] + first, frames);
    }

    // An activate after a deactivate restarts the instance; the controls are
    // held to their ranges (format_rules.h).
    static constexpr core::FormatRules kRules{true, core::ValueRule::heldToRange};
    core::PluginCore plugin{kRules};
    const float* in[core::kChannels] = {};
    float* out[core::kChannels] = {};
    const float* controls[core::kParameterCount] = {};
};

Instance* instanceOf(LV2_Handle handle) noexcept {
    return entry::instanceOf<Instance>(handle);
}

// [instantiation thread] null when the instance cannot be made, or for a
// rate that is no rate.
VELMARIS_HOST_ENTRY LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                                           const LV2_Feature* const*) {
    if (!core::isUsableRate(rate)) return nullptr;
    return entry::guarded<LV2_Handle>(nullptr,
                                      [rate] { return new (std::nothrow) Instance(rate); });
}

// [audio thread]
VELMARIS_HOST_ENTRY void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
    if (Instance* instance = instanceOf(handle)) instance->connect(port, data);
}

// [instantiation thread]
VELMARIS_HOST_ENTRY void activate(LV2_Handle handle) {
    if (Instance* instance = instanceOf(handle)) instance->activate();
}

// [audio thread] outputs may be the input buffers, crossed or not.
VELMARIS_HOST_ENTRY void run(LV2_Handle handle, std::uint32_t frames) {
    if (Instance* instance = instanceOf(handle)) instance->run(frames);
}

// [instantiation thread]
VELMARIS_HOST_ENTRY void deactivate(LV2_Handle handle) {
    if (Instance* instance = instanceOf(handle)) instance->deactivate();
}

// [instantiation thread]
VELMARIS_HOST_ENTRY void cleanup(LV2_Handle handle) {
    delete instanceOf(handle);
}

// [any thread] no extensions.
VELMARIS_HOST_ENTRY const void* extensionData(const char*) {
    return nullptr;
}

const LV2_Descriptor kDescriptor = {core::kUri, instantiate, connectPort, activate,
                                    run,        deactivate,  cleanup,     extensionData};

}  // namespace

// [any thread] the library's only plug-in, at index 0.
LV2_SYMBOL_EXPORT VELMARIS_HOST_ENTRY const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
