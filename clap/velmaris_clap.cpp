// The CLAP edition: the plug-in core behind our CLAP declarations. Each
// process call is the VST edition's process call for the same block, cut
// where a parameter event changes a value (the core's rule), so both give
// the same bits for the same parts.
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "clap.h"
#include "host_buffers.h"
#include "host_entry.h"
#include "identity.h"
#include "plugin_core.h"

namespace {

using core::kParameterCount;

constexpr const char* kPluginId = "com.quillmoth.velmaris";

constexpr clap::Id kInputPortId = 0;
constexpr clap::Id kOutputPortId = 1;

// A value event of the core space for one of our parameters, or null for
// anything else (other spaces, modulation, notes, a short or null event).
const clap::EventParamValue* ourValueEvent(const clap::EventHeader* header) noexcept {
    if (!header || header->space_id != clap::kCoreEventSpace ||
        header->type != clap::kEventParamValue || header->size < sizeof(clap::EventParamValue))
        return nullptr;
    const auto* event = reinterpret_cast<const clap::EventParamValue*>(header);
    return entry::inRange(event->param_id, kParameterCount) ? event : nullptr;
}

std::uint32_t eventCount(const clap::InputEvents* events) noexcept {
    return events && events->size && events->get ? events->size(events) : 0;
}

class Instance {
public:
    Instance(const clap::Host* clapHost, const clap::Plugin& recordTemplate) noexcept
        : record(recordTemplate), host(clapHost) {
        record.plugin_data = this;
    }

    const clap::Plugin* handle() const noexcept { return &record; }

    // [main thread] asks the host for what the plug-in uses of it.
    bool init() noexcept {
        if (host->get_extension)
            hostParams =
                static_cast<const clap::HostParams*>(host->get_extension(host, clap::kExtParams));
        return true;
    }

    // [main thread] the host's rate, held as a float as the VST base class
    // holds its host's; false, and nothing changed, when already active or
    // for a rate that is no rate.
    bool activate(double rate) noexcept {
        if (active || !plugin.setSampleRate(rate)) return false;
        plugin.activate();
        active = true;
        return true;
    }
    void deactivate() noexcept {
        if (!active) return;
        active = false;
        plugin.deactivate();
    }

    // [audio thread] processing needs nothing started beyond activation.
    bool startProcessing() const noexcept { return active; }
    // [audio thread] a fresh history, as a reactivation gives (format_rules.h).
    void reset() noexcept {
        if (!active) return;
        plugin.deactivate();
        plugin.activate();
    }

    // [audio thread] outputs may be the inputs.
    clap::ProcessStatus process(const clap::Process& call) noexcept {
        if (!active) return clap::kProcessError;
        const clap::AudioBuffer* in = call.audio_inputs_count >= 1 ? call.audio_inputs : nullptr;
        clap::AudioBuffer* out = call.audio_outputs_count >= 1 ? call.audio_outputs : nullptr;
        const std::uint32_t frames = call.frames_count;
        if (in && out) {
            if (core::isUsableStereo(in->data32, in->channel_count) &&
                core::isUsableStereo(out->data32, out->channel_count)) {
                render(in->data32, out->data32, frames, call.in_events);
                out->constant_mask = 0;
                return clap::kProcessContinue;
            }
            if (core::isUsableStereo(in->data64, in->channel_count) &&
                core::isUsableStereo(out->data64, out->channel_count)) {
                render(in->data64, out->data64, frames, call.in_events);
                out->constant_mask = 0;
                return clap::kProcessContinue;
            }
        }
        // No buffers to filter into or from: the values still take effect.
        flush(call.in_events);
        return clap::kProcessError;
    }

    // [audio thread while active, main thread otherwise] every value event
    // in order, by the core's rule for values; the last for a parameter
    // holds.
    void flush(const clap::InputEvents* events) noexcept {
        const std::uint32_t count = eventCount(events);
        for (std::uint32_t k = 0; k < count; ++k)
            if (const clap::EventParamValue* event = ourValueEvent(events->get(events, k)))
                plugin.setValue(static_cast<std::int32_t>(event->param_id), event->value);
    }

    // [main thread]
    bool value(clap::Id id, double* value) const noexcept {
        if (!value || !entry::inRange(id, kParameterCount)) return false;
        *value = plugin.value(static_cast<std::int32_t>(id));
        return true;
    }

    // [main thread] 12 bytes, however few the stream takes per call.
    bool save(const clap::OutputStream* stream) const noexcept {
        if (!stream || !stream->write) return false;
        unsigned char bytes[core::kStateSize];
        plugin.writeState(bytes);
        std::uint64_t written = 0;
        while (written < core::kStateSize) {
            const std::uint64_t left = core::kStateSize - written;
            const std::int64_t moved = stream->write(stream, bytes + written, left);
            if (moved <= 0 || static_cast<std::uint64_t>(moved) > left) return false;
            written += static_cast<std::uint64_t>(moved);
        }
        return true;
    }

    // [main thread] a stream that ends or fails before 12 bytes changes
    // nothing; after a load the host shows the new values.
    bool load(const clap::InputStream* stream) noexcept {
        if (!stream || !stream->read) return false;
        unsigned char bytes[core::kStateSize];
        std::uint64_t read = 0;
        while (read < core::kStateSize) {
            const std::uint64_t left = core::kStateSize - read;
            const std::int64_t moved = stream->read(stream, bytes + read, left);
            if (moved <= 0 || static_cast<std::uint64_t>(moved) > left) return false;
            read += static_cast<std::uint64_t>(moved);
        }
        if (!plugin.readState(bytes, static_cast<std::int64_t>(read))) return false;
        if (hostParams && hostParams->rescan) hostParams->rescan(host, clap::kParamRescanValues);
        return true;
    }

private:
    // The block in the engine's parts, as every format runs a long call
    // (core::inParts). Without events each part is one engine call, as the
    // splitter would make it: the splitter's bookkeeping, out of line, was
    // most of a short block's cost in this layer.
    template <typename Sample>
    void render(Sample* const* in, Sample* const* out, std::uint32_t frames,
                const clap::InputEvents* events) noexcept {
        const std::uint32_t count = eventCount(events);
        if (count > 0) return renderCut(in, out, frames, events, count);
        core::inParts(frames, [&](std::uint32_t first, std::int32_t length) {
            plugin.process(in[0] + first, in[1] + first, out[0] + first, out[1] + first, length);
        });
    }

    // In each part the value events up to its end go to the core, which
    // cuts the part where a value changes.
    template <typename Sample>
    __attribute__((noinline)) void renderCut(Sample* const* in, Sample* const* out,
                                             std::uint32_t frames, const clap::InputEvents* events,
                                             std::uint32_t count) noexcept {
        std::uint32_t next = 0;
        core::inParts(frames, [&](std::uint32_t first, std::int32_t length) {
            const std::uint32_t end = first + static_cast<std::uint32_t>(length);
            core::BlockSplitter<Sample> split(plugin, in[0] + first, in[1] + first, out[0] + first,
                                              out[1] + first, length);
            for (; next < count; ++next) {
                const clap::EventParamValue* event = ourValueEvent(events->get(events, next));
                if (!event) continue;
                const std::uint32_t time = event->header.time;
                // An event of a later part waits for it; past the block's
                // end is after the block, however far.
                if (time >= end && end < frames) break;
                const std::uint32_t at = time < first ? 0 : time < end ? time - first : end - first;
                split.change(static_cast<std::int32_t>(at),
                             static_cast<std::int32_t>(event->param_id), event->value);
            }
            split.finish();
        });
    }

    clap::Plugin record;
    const clap::Host* host;
    const clap::HostParams* hostParams = nullptr;
    // A reactivation restarts the instance, and so does reset(); values are
    // held to their ranges (format_rules.h).
    static constexpr core::FormatRules kRules{true, core::ValueRule::heldToRange};
    core::PluginCore plugin{kRules};
    bool active = false;
};

Instance* instanceOf(const clap::Plugin* plugin) noexcept {
    return plugin ? static_cast<Instance*>(plugin->plugin_data) : nullptr;
}

// --- the plug-in record -------------------------------------------------------

// Each entry below answers its fallback, touching nothing, for a null
// plug-in (entry::Checked).
template <auto Body, auto Fallback = false>
constexpr auto entryOf = &entry::Checked<entry::Convention::c, &instanceOf, Body, Fallback>::call;

// [main thread]
bool init(Instance& instance) noexcept {
    return instance.init();
}

// [main thread] deactivates first if the host did not.
void destroy(Instance& instance) noexcept {
    instance.deactivate();
    delete &instance;
}

// [main thread]
bool activate(Instance& instance, double rate, std::uint32_t, std::uint32_t) noexcept {
    return instance.activate(rate);
}

// [main thread]
void deactivate(Instance& instance) noexcept {
    instance.deactivate();
}

// [audio thread] false before activation.
bool startProcessing(Instance& instance) noexcept {
    return instance.startProcessing();
}

// [audio thread] nothing to stop.
void stopProcessing(Instance&) noexcept {}

// [audio thread]
void reset(Instance& instance) noexcept {
    instance.reset();
}

// [audio thread] an error, touching no buffer, for a call before activation
// or without stereo buffers (the values of its events still take effect
// after activation).
clap::ProcessStatus process(Instance& instance, const clap::Process* call) noexcept {
    return call ? instance.process(*call) : clap::kProcessError;
}

// [main thread] both sides one stereo main port, each the other's in-place
// pair.
std::uint32_t audioPortsCount(Instance&, bool) noexcept {
    return 1;
}

bool audioPortsGet(Instance&, std::uint32_t index, bool isInput,
                   clap::AudioPortInfo* info) noexcept {
    if (!info || index != 0) return false;
    info->id = isInput ? kInputPortId : kOutputPortId;
    entry::copyText(info->name, isInput ? "Input" : "Output", clap::kNameSize - 1);
    info->flags = clap::kAudioPortIsMain | clap::kAudioPortSupports64Bits |
                  clap::kAudioPortRequiresCommonSampleSize;
    info->channel_count = core::kChannels;
    info->port_type = clap::kPortStereo;
    info->in_place_pair = isInput ? kOutputPortId : kInputPortId;
    return true;
}

// [main thread] the parameter table: ids are the indices.
std::uint32_t paramsCount(Instance&) noexcept {
    return kParameterCount;
}

bool paramsGetInfo(Instance&, std::uint32_t index, clap::ParamInfo* info) noexcept {
    if (!info || !entry::inRange(index, kParameterCount)) return false;
    const core::Parameter& parameter = core::kParameters[index];
    info->id = static_cast<clap::Id>(parameter.index);
    info->flags = clap::kParamIsAutomatable;
    info->cookie = nullptr;
    entry::copyText(info->name, parameter.name, clap::kNameSize - 1);
    entry::copyText(info->module, "", clap::kPathSize - 1);
    info->min_value = parameter.minimum;
    info->max_value = parameter.maximum;
    info->default_value = parameter.start;
    return true;
}

bool paramsGetValue(Instance& instance, clap::Id id, double* value) noexcept {
    return instance.value(id, value);
}

// [main thread] the VST 2 edition's display text of the value as the core
// holds it, cut to the host's buffer when that is shorter.
bool paramsValueToText(Instance&, clap::Id id, double value, char* display,
                       std::uint32_t size) noexcept {
    if (!display || size == 0 || !entry::inRange(id, kParameterCount)) return false;
    char text[core::kDisplayChars + 1];
    core::displayText(core::heldFloat(value), text, core::kDisplayChars);
    entry::copyText(display, text, size - 1);
    return true;
}

bool paramsTextToValue(Instance&, clap::Id id, const char* display, double* value) noexcept {
    if (!value || !entry::inRange(id, kParameterCount)) return false;
    float read = 0.0f;
    if (!core::parseText(static_cast<std::int32_t>(id), display, read)) return false;
    *value = read;
    return true;
}

// [audio thread while active, main thread otherwise]
void paramsFlush(Instance& instance, const clap::InputEvents* in,
                 const clap::OutputEvents*) noexcept {
    instance.flush(in);
}

// [main thread]
bool stateSave(Instance& instance, const clap::OutputStream* stream) noexcept {
    return instance.save(stream);
}

bool stateLoad(Instance& instance, const clap::InputStream* stream) noexcept {
    return instance.load(stream);
}

// [main thread] the effect adds no delay.
std::uint32_t latencyGet(Instance&) noexcept {
    return 0;
}

const clap::PluginAudioPorts kAudioPorts{entryOf<&audioPortsCount, 0>, entryOf<&audioPortsGet>};
const clap::PluginParams kParams{entryOf<&paramsCount, 0>,    entryOf<&paramsGetInfo>,
                                 entryOf<&paramsGetValue>,    entryOf<&paramsValueToText>,
                                 entryOf<&paramsTextToValue>, entryOf<&paramsFlush>};
const clap::PluginState kState{entryOf<&stateSave>, entryOf<&stateLoad>};
const clap::PluginLatency kLatency{entryOf<&latencyGet, 0>};

const void* getExtension(Instance&, const char* id) noexcept {
    if (!id) return nullptr;
    if (std::strcmp(id, clap::kExtAudioPorts) == 0) return &kAudioPorts;
    if (std::strcmp(id, clap::kExtParams) == 0) return &kParams;
    if (std::strcmp(id, clap::kExtState) == 0) return &kState;
    if (std::strcmp(id, clap::kExtLatency) == 0) return &kLatency;
    return nullptr;
}

// [any thread] null for an extension not offered (notes among them).
const void* getExtension(Instance&, const char* id) noexcept;

// [main thread] nothing is ever requested.
void onMainThread(Instance&) noexcept {}

const char* const kFeatures[] = {"audio-effect", "filter", "stereo", nullptr};

const clap::PluginDescriptor kDescriptor{
    clap::kVersion, kPluginId,          core::kEffectName, core::kVendorName, "", "", "",
    core::kVersion, core::kDescription, kFeatures};

const clap::Plugin kPluginRecord{&kDescriptor,
                                 nullptr,
                                 entryOf<&init>,
                                 entryOf<&destroy>,
                                 entryOf<&activate>,
                                 entryOf<&deactivate>,
                                 entryOf<&startProcessing>,
                                 entryOf<&stopProcessing>,
                                 entryOf<&reset>,
                                 entryOf<&process, clap::kProcessError>,
                                 entryOf<&getExtension, nullptr>,
                                 entryOf<&onMainThread>};

// --- the factory and the entry -------------------------------------------------

VELMARIS_HOST_ENTRY std::uint32_t CLAP_CALL factoryPluginCount(const clap::PluginFactory*) {
    return 1;
}

VELMARIS_HOST_ENTRY const clap::PluginDescriptor* CLAP_CALL
factoryPluginDescriptor(const clap::PluginFactory*, std::uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}

// [main thread] calls nothing of the host (init() does); null for another
// id, a missing host or one of another major version.
VELMARIS_HOST_ENTRY const clap::Plugin* CLAP_CALL factoryCreatePlugin(const clap::PluginFactory*,
                                                                      const clap::Host* host,
                                                                      const char* id) {
    if (!host || !clap::isCompatible(host->clap_version) || !id || std::strcmp(id, kPluginId) != 0)
        return nullptr;
    return entry::guarded<const clap::Plugin*>(nullptr, [host]() -> const clap::Plugin* {
        Instance* instance = new (std::nothrow) Instance(host, kPluginRecord);
        return instance ? instance->handle() : nullptr;
    });
}

const clap::PluginFactory kFactory{factoryPluginCount, factoryPluginDescriptor,
                                   factoryCreatePlugin};

// [never alongside anything else] nothing to set up or tear down.
VELMARIS_HOST_ENTRY bool CLAP_CALL entryInit(const char*) {
    return true;
}
VELMARIS_HOST_ENTRY void CLAP_CALL entryDeinit() {}

// [any thread]
VELMARIS_HOST_ENTRY const void* CLAP_CALL entryGetFactory(const char* id) {
    return id && std::strcmp(id, clap::kPluginFactoryId) == 0 ? &kFactory : nullptr;
}

}  // namespace

// The one export: hidden visibility elsewhere; the Windows DLL names it in
// its module definition file.
#if defined(_WIN32)
#define VELMARIS_CLAP_EXPORT
#else
#define VELMARIS_CLAP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VELMARIS_CLAP_EXPORT const clap::PluginEntry clap_entry{clap::kVersion, entryInit,
                                                                   entryDeinit, entryGetFactory};
