/*
 * Puts the filter engine behind the VST 2.4 effect interface. Parameters live in atomics that the
 * host may write from one thread while the process calls read them in another; each process call
 * takes one reading of them, prepares the engine with it and then filters the block. The
 * kParameters table ties index, atomic, name and start value together, and construction, parameter
 * access and chunks all go through it. The saved state is those values as consecutive floats.
 */
#include "velmaris.h"

#include <cstring>
#include <new>
#include <string_view>

namespace {

constexpr const char* kEffectName = "Velmaris";
constexpr const char* kVendorName = "quillmoth";
constexpr const char* kProductName = "quillmoth Velmaris";
constexpr const char* kDefaultProgramName = "Default";

constexpr bool isParameterIndex(vst::Int32 index) noexcept {
    return index >= 0 && index < Velmaris::kNumParams;
}

// A chunk holds each value as a little-endian float, as both targets store it.
float readFloat(const unsigned char* bytes) noexcept {
    float value;
    // Copied byte by byte because a host's chunk need not be aligned for a float.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

void writeFloat(unsigned char* bytes, float value) noexcept {
    std::memcpy(bytes, &value, sizeof value);
}

// A NaN is outside the range too: it becomes 0, as a value below it does.
// -0.0 is not below 0 and is kept as read.
float holdToUnitRange(float value) noexcept {
    if (!(value >= 0.0f)) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}

}  // namespace

// Looked up by parameter number, so the position of a row must equal its index.
constexpr Velmaris::ParameterInfo Velmaris::kParameters[kNumParams] = {
    {kFreq, &Velmaris::paramFreq, "Freq", 0.5f},
    {kReso, &Velmaris::paramReso, "Reso", 0.5f},
    {kOutput, &Velmaris::paramOutput, "Output", 1.0f},
};

Velmaris::Velmaris(vst::HostCallback callback) : AudioEffectX(callback, kNumPrograms, kNumParams) {
    // A row out of place would make one parameter answer for another, so it stops the build.
    static_assert(
        [] {
            for (vst::Int32 index = 0; index < kNumParams; ++index)
                if (kParameters[index].index != index) return false;
            return true;
        }(),
        "kParameters is in index order");
    for (const ParameterInfo& parameter : kParameters)
        (this->*parameter.field).store(parameter.start, std::memory_order_relaxed);
    engine.seedNoise();
    canDoSet.insert("plugAsChannelInsert");
    canDoSet.insert("plugAsSend");
    canDoSet.insert("x2in2out");
    setNumInputs(kNumChannels);
    setNumOutputs(kNumChannels);
    setUniqueID(kUniqueID);
    canProcessReplacing();
    canDoubleReplacing();
    programsAreChunks();
    vst::copyText(programName, kDefaultProgramName, vst::kVstMaxProgNameLen);
}

Velmaris::~Velmaris() = default;

float Velmaris::parameterValue(Parameter index) const noexcept {
    return (this->*kParameters[index].field).load(std::memory_order_relaxed);
}

// Each value is loaded separately, so a block may pair a new Freq with an old Reso if the host
// changes both meanwhile.
dsp::ParameterValues Velmaris::readParameters() const noexcept {
    return {parameterValue(kFreq), parameterValue(kReso), parameterValue(kOutput)};
}

void Velmaris::processReplacing(float** inputs, float** outputs, vst::Int32 frames) noexcept {
    // Runs before the check on frames, so an empty call still brings the current values and rate
    // to the engine.
    engine.prepare(readParameters(), getSampleRate());
    if (frames <= 0) return;
    engine.process(inputs[0], inputs[1], outputs[0], outputs[1], frames);
}

void Velmaris::processDoubleReplacing(double** inputs, double** outputs,
                                      vst::Int32 frames) noexcept {
    engine.prepare(readParameters(), getSampleRate());
    if (frames <= 0) return;
    engine.process(inputs[0], inputs[1], outputs[0], outputs[1], frames);
}

// Null for an index outside the table: setParameter then does nothing and getParameter returns 0.
std::atomic<float>* Velmaris::parameterSlot(vst::Int32 index) noexcept {
    return isParameterIndex(index) ? &(this->*kParameters[index].field) : nullptr;
}

void Velmaris::setParameter(vst::Int32 index, float value) noexcept {
    if (std::atomic<float>* slot = parameterSlot(index))
        slot->store(value, std::memory_order_relaxed);
}

float Velmaris::getParameter(vst::Int32 index) noexcept {
    const std::atomic<float>* slot = parameterSlot(index);
    return slot ? slot->load(std::memory_order_relaxed) : 0.0f;
}

void Velmaris::setProgramName(char* name) noexcept {
    vst::copyText(programName, name, vst::kVstMaxProgNameLen);
}

void Velmaris::getProgramName(char* name) noexcept {
    vst::copyText(name, programName, vst::kVstMaxProgNameLen);
}

void Velmaris::getParameterLabel(vst::Int32 index, char* label) noexcept {
    if (isParameterIndex(index)) vst::copyText(label, "", vst::kVstMaxParamStrLen);
}

// For an index outside the table the host's buffer is left untouched.
void Velmaris::getParameterDisplay(vst::Int32 index, char* text) noexcept {
    if (isParameterIndex(index))
        vst::float2string(getParameter(index), text, vst::kVstMaxParamStrLen);
}

void Velmaris::getParameterName(vst::Int32 index, char* text) noexcept {
    if (isParameterIndex(index))
        vst::copyText(text, kParameters[index].name, vst::kVstMaxParamStrLen);
}

// The host gets a pointer into chunkBuffer, which this object owns; it holds until the next
// successful getChunk or the end of the instance. The new buffer is complete before it replaces
// the old one, so a failed allocation returns 0 and leaves the earlier chunk valid. Each value
// lies at 4 times its index: Output, index 2, takes bytes 8 to 11.
vst::Int32 Velmaris::getChunk(void** data, bool /*isPreset*/) noexcept {
    if (!data) return 0;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunkSize]());
    if (!buffer) return 0;
    for (const ParameterInfo& parameter : kParameters)
        writeFloat(buffer.get() + 4 * parameter.index, parameterValue(parameter.index));
    chunkBuffer = std::move(buffer);
    *data = chunkBuffer.get();
    return kChunkSize;
}

vst::Int32 Velmaris::setChunk(void* data, vst::Int32 byteSize, bool /*isPreset*/) noexcept {
    // A short or missing chunk is not a state we wrote: keep the one we have.
    if (!data || byteSize < kChunkSize) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Values are held to 0..1 on the way in: a stored 1.5 becomes 1 and a NaN becomes 0. They are
    // stored one at a time, so a block processed meanwhile may mix old and new.
    for (const ParameterInfo& parameter : kParameters)
        (this->*parameter.field)
            .store(holdToUnitRange(readFloat(bytes + 4 * parameter.index)),
                   std::memory_order_relaxed);
    return 0;
}

bool Velmaris::getEffectName(char* name) noexcept {
    vst::copyText(name, kEffectName, vst::kVstMaxEffectNameLen);
    return true;
}

bool Velmaris::getVendorString(char* text) noexcept {
    vst::copyText(text, kVendorName, vst::kVstMaxVendorStrLen);
    return true;
}

bool Velmaris::getProductString(char* text) noexcept {
    vst::copyText(text, kProductName, vst::kVstMaxProductStrLen);
    return true;
}

vst::Int32 Velmaris::getVendorVersion() noexcept {
    return kVendorVersion;
}

// Answers 1 for the features entered in the constructor and -1, VST's plain "no", for others and
// for null.
vst::Int32 Velmaris::canDo(const char* text) noexcept {
    if (!text) return -1;
    return canDoSet.find(std::string_view(text)) != canDoSet.end() ? 1 : -1;
}

vst::Int32 Velmaris::getPlugCategory() noexcept {
    return vst::kPlugCategEffect;
}

// Allocation or the constructor may throw, and no exception may cross into the host, so a failure
// becomes a null pointer.
vst::AudioEffect* createEffectInstance(vst::HostCallback host) noexcept {
    try {
        return new Velmaris(host);
    } catch (...) {
        return nullptr;  // a half-built instance is released by unwinding
    }
}
