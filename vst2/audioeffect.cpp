/*
 * Connects the C-style record a VST host holds to the C++ object behind it. The constructor fills
 * the record with the entry functions below and a pointer back to the instance; each entry
 * recovers the instance from that pointer and forwards the call, doing nothing or answering zero
 * when there is none. Control requests go through dispatcher(), where AudioEffectX answers its own
 * opcodes and hands the rest to AudioEffect. Audio calls bypass it and have their buffers checked
 * first. The record is part of the instance, so both end together at effClose.
 */
#include "audioeffect.h"

#include <limits>

#include "host_buffers.h"

namespace vst {

namespace {

// The host gives a chunk's size in a pointer-wide value. A size beyond 32
// bits still holds every byte a 32-bit size can name; a negative one names
// no data at all.
Int32 chunkSize(IntPtr value) noexcept {
    constexpr Int32 kLargest = std::numeric_limits<Int32>::max();
    if (value < 0) return 0;
    // The comparison is made at full width, before narrowing. A plain cast would turn 5000000000
    // into 705032704 instead of the largest 32-bit size.
    return value > IntPtr{kLargest} ? kLargest : static_cast<Int32>(value);
}

// The cast back from void* is valid because the constructor stored an AudioEffect pointer, not one
// to a derived class; object must keep that type.
AudioEffect* instanceOf(AEffect* effect) noexcept {
    return effect ? static_cast<AudioEffect*>(effect->object) : nullptr;
}

// [host thread] effClose ends the instance here, after the dispatcher has
// seen the request, so the record is never touched once it is gone.
VST_HOST_ENTRY IntPtr dispatchEntry(AEffect* effect, Int32 opcode, Int32 index, IntPtr value,
                                    void* ptr, float opt) {
    AudioEffect* instance = instanceOf(effect);
    if (!instance) return 0;
    // The answer is taken before the opcode is tested, so close() has run by the time the instance
    // is deleted. The delete also requires that instances come from new.
    const IntPtr answer = instance->dispatcher(opcode, index, value, ptr, opt);
    if (opcode == effClose) {
        delete instance;
        return 1;
    }
    return answer;
}

// [audio thread] a call with frames to process but no usable stereo set
// (core::isUsableStereo) is dropped whole; a call without frames still
// reaches the instance, whose per-call preparation runs even then.
template <typename Sample>
bool buffersUsable(Sample** inputs, Sample** outputs, Int32 frames,
                   const AEffect* effect) noexcept {
    // The frame count is tested first, so an empty call passes even with null buffers. effect is
    // read without a check: callers must have found an instance first, which is why each tests
    // instance on the left of its &&.
    return frames <= 0 || (core::isUsableStereo(inputs, effect->numInputs) &&
                           core::isUsableStereo(outputs, effect->numOutputs));
}

VST_HOST_ENTRY void processEntry(AEffect* effect, float** inputs, float** outputs, Int32 frames) {
    AudioEffect* instance = instanceOf(effect);
    if (instance && buffersUsable(inputs, outputs, frames, effect))
        instance->process(inputs, outputs, frames);
}

VST_HOST_ENTRY void processReplacingEntry(AEffect* effect, float** inputs, float** outputs,
                                          Int32 frames) {
    AudioEffect* instance = instanceOf(effect);
    if (instance && buffersUsable(inputs, outputs, frames, effect))
        instance->processReplacing(inputs, outputs, frames);
}

VST_HOST_ENTRY void processDoubleReplacingEntry(AEffect* effect, double** inputs, double** outputs,
                                                Int32 frames) {
    AudioEffect* instance = instanceOf(effect);
    if (instance && buffersUsable(inputs, outputs, frames, effect))
        instance->processDoubleReplacing(inputs, outputs, frames);
}

// The index is passed on as the host sent it, without comparing it to numParams.
VST_HOST_ENTRY void setParameterEntry(AEffect* effect, Int32 index, float value) {
    if (AudioEffect* instance = instanceOf(effect)) instance->setParameter(index, value);
}

VST_HOST_ENTRY float getParameterEntry(AEffect* effect, Int32 index) {
    AudioEffect* instance = instanceOf(effect);
    return instance ? instance->getParameter(index) : 0.0f;
}

}  // namespace

// Fills in what is common to all effects. numInputs and numOutputs are not set here, yet the
// buffer check reads them on every call with frames, so they must be in place before audio starts.
AudioEffect::AudioEffect(HostCallback hostCallback, Int32 numPrograms, Int32 numParams) noexcept
    : host(hostCallback) {
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatchEntry;
    effect.process = processEntry;
    effect.setParameter = setParameterEntry;
    effect.getParameter = getParameterEntry;
    effect.numPrograms = numPrograms;
    effect.numParams = numParams;
    // This is a plain assignment, so further capability flags have to be added after this
    // constructor has run.
    effect.flags = effFlagsCanReplacing;
    effect.ioRatio = 1.0f;
    effect.object = this;
    effect.version = 1;
    effect.processReplacing = processReplacingEntry;
    effect.processDoubleReplacing = processDoubleReplacingEntry;
}

AudioEffect::~AudioEffect() = default;

// Passes the record's own address so that the host can tell which instance is calling. Without a
// host the result is 0, which a caller cannot tell from a host that answered 0.
IntPtr AudioEffect::callHost(Int32 opcode, Int32 index, IntPtr value, void* ptr,
                             float opt) noexcept {
    return host ? host(&effect, opcode, index, value, ptr, opt) : 0;
}

// Handles the basic opcodes. Requests that need a pointer are skipped when it is null, and unknown
// opcodes answer 0.
IntPtr AudioEffect::dispatcher(Int32 opcode, Int32 index, IntPtr value, void* ptr,
                               float opt) noexcept {
    char* const text = static_cast<char*>(ptr);
    switch (opcode) {
        case effOpen: open(); return 0;
        // Only close() runs here; dispatchEntry deletes the instance afterwards, so members can
        // still be used on return.
        case effClose: close(); return 0;
        case effSetProgram:
            // Checked before narrowing: with 8 programs, 0 to 7 pass and 8 is ignored, and a value
            // such as 4294967296 cannot shrink to program 0.
            if (value >= 0 && value < effect.numPrograms) setProgram(static_cast<Int32>(value));
            return 0;
        case effGetProgram: return getProgram();
        case effSetProgramName:
            if (text) setProgramName(text);
            return 0;
        case effGetProgramName:
            if (text) getProgramName(text);
            return 0;
        case effGetParamLabel:
            if (text) getParameterLabel(index, text);
            return 0;
        case effGetParamDisplay:
            if (text) getParameterDisplay(index, text);
            return 0;
        case effGetParamName:
            if (text) getParameterName(index, text);
            return 0;
        case effSetSampleRate: setSampleRate(opt); return 0;
        case effSetBlockSize: setBlockSize(static_cast<Int32>(value)); return 0;
        case effMainsChanged:
            if (value)
                resume();
            else
                suspend();
            return 0;
        // In VST 2 a nonzero index means the current program alone and zero the whole bank.
        // getChunk hands back the data's address through ptr and its size as the answer.
        case effGetChunk: return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
        case effSetChunk: return ptr ? setChunk(ptr, chunkSize(value), index != 0) : 0;
        default: return 0;
    }
}

IntPtr AudioEffectX::dispatcher(Int32 opcode, Int32 index, IntPtr value, void* ptr,
                                float opt) noexcept {
    char* const text = static_cast<char*>(ptr);
    switch (opcode) {
        case effCanBeAutomated: return canParameterBeAutomated(index) ? 1 : 0;
        case effString2Parameter: return text && string2parameter(index, text) ? 1 : 0;
        case effGetParameterProperties: return ptr && getParameterProperties(index, ptr) ? 1 : 0;
        case effGetPlugCategory: return getPlugCategory();
        case effGetEffectName: return text && getEffectName(text) ? 1 : 0;
        case effGetVendorString: return text && getVendorString(text) ? 1 : 0;
        case effGetProductString: return text && getProductString(text) ? 1 : 0;
        case effGetVendorVersion: return getVendorVersion();
        // canDo has three answers in VST 2: 1 for yes, 0 for unknown, -1 for no. A missing
        // question therefore gets -1, not 0.
        case effCanDo: return text ? canDo(text) : -1;
        case effGetVstVersion: return getVstVersion();
        // The qualified name is needed; a plain call would come back to this function without end.
        default: return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

// Runs when effMainsChanged arrives with a nonzero value. The comparison with 1 matters, since -1,
// a refusal, would also count as true. An override that does not call this one has to ask for
// events itself.
void AudioEffectX::resume() noexcept {
    if (canDo("receiveVstMidiEvent") == 1) wantEvents();
}

}  // namespace vst
