/*
 * Adapts VST 2.4 host requests to the plug-in core. Audio, parameter values, sample rate and saved
 * state are passed to the one PluginCore member, while names, labels and identity answers are
 * copied out of constant tables or this instance. Calls arrive through the base classes' virtual
 * operations, after createEffectInstance has built the object and its constructor has filled in
 * the effect record that the host reads. The instance itself keeps just the program name and the
 * last chunk handed out.
 */
#include "velmaris.h"

#include <cstring>
#include <new>

#include "identity.h"

namespace {

constexpr const char* kDefaultProgramName = "Default";

// getParameterDisplay passes the core's width as the bound for a host buffer, so a wider core text
// would write past its end.
static_assert(core::kDisplayChars == vst::kVstMaxParamStrLen,
              "the display texts are as wide as a VST 2.4 host's buffer");

// What canDo answers with yes.
constexpr const char* kCapabilities[] = {"plugAsChannelInsert", "plugAsSend", "x2in2out"};

}  // namespace

Velmaris::Velmaris(vst::HostCallback callback) noexcept
    : AudioEffectX(callback, kNumPrograms, kNumParams) {
    setNumInputs(core::kChannels);
    setNumOutputs(core::kChannels);
    setUniqueID(static_cast<vst::Int32>(core::kUniqueId));
    canProcessReplacing();
    canDoubleReplacing();
    programsAreChunks();
    vst::copyText(programName, kDefaultProgramName, vst::kVstMaxProgNameLen);
}

Velmaris::~Velmaris() = default;

void Velmaris::processReplacing(float** inputs, float** outputs, vst::Int32 frames) noexcept {
    plugin.process(inputs, outputs, frames);
}

void Velmaris::processDoubleReplacing(double** inputs, double** outputs,
                                      vst::Int32 frames) noexcept {
    plugin.process(inputs, outputs, frames);
}

// effSetSampleRate answers nothing: a rate that is no rate (a NaN would
// silence every output) leaves the one the instance had.
void Velmaris::setSampleRate(float rate) noexcept {
    // The core judges the rate first, so getSampleRate() never reports one it refused.
    if (!plugin.setSampleRate(rate)) return;
    AudioEffectX::setSampleRate(rate);
}

void Velmaris::suspend() noexcept {
    plugin.deactivate();
    AudioEffectX::suspend();
}

void Velmaris::resume() noexcept {
    plugin.activate();
    AudioEffectX::resume();
}

void Velmaris::setParameter(vst::Int32 index, float value) noexcept {
    plugin.setValue(index, value);
}

float Velmaris::getParameter(vst::Int32 index) noexcept {
    return plugin.value(index);
}

// The core never sees this name, so a chunk does not carry it.
void Velmaris::setProgramName(char* name) noexcept {
    vst::copyText(programName, name, vst::kVstMaxProgNameLen);
}

void Velmaris::getProgramName(char* name) noexcept {
    vst::copyText(name, programName, vst::kVstMaxProgNameLen);
}

void Velmaris::getParameterLabel(vst::Int32 index, char* label) noexcept {
    // The check guards the table lookup; for an index out of range the host's buffer stays
    // untouched.
    if (core::isParameterIndex(index))
        vst::copyText(label, core::kParameters[index].label, vst::kVstMaxParamStrLen);
}

void Velmaris::getParameterDisplay(vst::Int32 index, char* text) noexcept {
    if (core::isParameterIndex(index))
        core::displayText(plugin.value(index), text, core::kDisplayChars);
}

void Velmaris::getParameterName(vst::Int32 index, char* text) noexcept {
    if (core::isParameterIndex(index))
        vst::copyText(text, core::kParameters[index].name, vst::kVstMaxParamStrLen);
}

// With no programs to tell apart, a preset and a bank get the same bytes.
vst::Int32 Velmaris::getChunk(void** data, bool /*isPreset*/) noexcept {
    if (!data) return 0;
    // Filled before it replaces the old chunk: if allocation fails, the pointer handed out earlier
    // stays valid.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunkSize]());
    if (!buffer) return 0;
    plugin.writeState(buffer.get());
    // Frees the previous chunk; the instance still owns the new one, so the host must not free it.
    chunkBuffer = std::move(buffer);
    *data = chunkBuffer.get();
    return kChunkSize;
}

vst::Int32 Velmaris::setChunk(void* data, vst::Int32 byteSize, bool /*isPreset*/) noexcept {
    plugin.readState(data, byteSize);
    return 0;
}

bool Velmaris::getEffectName(char* name) noexcept {
    vst::copyText(name, core::kEffectName, vst::kVstMaxEffectNameLen);
    return true;
}

bool Velmaris::getVendorString(char* text) noexcept {
    vst::copyText(text, core::kVendorName, vst::kVstMaxVendorStrLen);
    return true;
}

bool Velmaris::getProductString(char* text) noexcept {
    vst::copyText(text, core::kProductName, vst::kVstMaxProductStrLen);
    return true;
}

vst::Int32 Velmaris::getVendorVersion() noexcept {
    return core::kVendorVersion;
}

// Matches whole strings, case included: "plugAsSend" gives 1, "plugassend" gives -1. An unknown
// text is a firm no, never 0.
vst::Int32 Velmaris::canDo(const char* text) noexcept {
    if (!text) return -1;
    for (const char* capability : kCapabilities)
        if (std::strcmp(text, capability) == 0) return 1;
    return -1;
}

vst::Int32 Velmaris::getPlugCategory() noexcept {
    return vst::kPlugCategEffect;
}

// Plain new throws when memory runs out; guarded turns that into the null which VSTPluginMain
// returns to the host.
vst::AudioEffect* createEffectInstance(vst::HostCallback host) noexcept {
    return entry::guarded<vst::AudioEffect*>(nullptr, [host] { return new Velmaris(host); });
}
