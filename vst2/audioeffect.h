// Base classes of a VST 2.4 effect: they own the effect record that the host
// holds, turn every host request into a call of a virtual operation, and give
// every request a plug-in does not override a safe default answer.
//
// Every virtual is noexcept: nothing may unwind into a host. The record's
// entries are static trampolines that check what the host passed (a null
// record, a null buffer) before they forward to the instance.
#pragma once

#include <cstddef>

#include "aeffect.h"
#include "host_entry.h"

// Marks a function the host calls: the C calling convention and the safety
// of every format's entries (host_entry.h).
#define VST_HOST_ENTRY VST_CALL VELMARIS_HOST_ENTRY

namespace vst {

// Bounded copies into the host's text buffers.
using entry::copyText;

class AudioEffect {
public:
    AudioEffect(HostCallback host, Int32 numPrograms, Int32 numParams) noexcept;
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() noexcept { return &effect; }
    float getSampleRate() const noexcept { return sampleRate; }
    Int32 getBlockSize() const noexcept { return blockSize; }

    // [host thread] maps one host request to a virtual operation.
    virtual IntPtr dispatcher(Int32 opcode, Int32 index, IntPtr value, void* ptr,
                              float opt) noexcept;

    virtual void open() noexcept {}
    virtual void close() noexcept {}
    virtual void suspend() noexcept {}
    virtual void resume() noexcept {}

    virtual void setSampleRate(float rate) noexcept { sampleRate = rate; }
    virtual void setBlockSize(Int32 frames) noexcept { blockSize = frames; }

    // [audio thread] the older accumulating entry: we process only through
    // the replacing entries, so this leaves the outputs as they are.
    virtual void process(float** /*inputs*/, float** /*outputs*/, Int32 /*frames*/) noexcept {}
    // [audio thread] replace the outputs; inputs may alias outputs.
    virtual void processReplacing(float** /*inputs*/, float** /*outputs*/,
                                  Int32 /*frames*/) noexcept {}
    virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/,
                                        Int32 /*frames*/) noexcept {}

    // [any thread] parameter values.
    virtual void setParameter(Int32 /*index*/, float /*value*/) noexcept {}
    virtual float getParameter(Int32 /*index*/) noexcept { return 0.0f; }

    virtual void setProgram(Int32 /*program*/) noexcept {}
    virtual Int32 getProgram() noexcept { return currentProgram; }
    // The name buffers hold kVstMaxProgNameLen characters and a terminator.
    virtual void setProgramName(char* /*name*/) noexcept {}
    virtual void getProgramName(char* name) noexcept { copyText(name, "", 0); }

    // The text buffers hold kVstMaxParamStrLen characters and a terminator.
    virtual void getParameterLabel(Int32 /*index*/, char* /*label*/) noexcept {}
    virtual void getParameterDisplay(Int32 /*index*/, char* /*text*/) noexcept {}
    virtual void getParameterName(Int32 /*index*/, char* /*text*/) noexcept {}

    // [host thread] saved state; data is never null here.
    virtual Int32 getChunk(void** /*data*/, bool /*isPreset*/) noexcept { return 0; }
    virtual Int32 setChunk(void* /*data*/, Int32 /*byteSize*/, bool /*isPreset*/) noexcept {
        return 0;
    }

protected:
    void setNumInputs(Int32 inputs) noexcept { effect.numInputs = inputs; }
    void setNumOutputs(Int32 outputs) noexcept { effect.numOutputs = outputs; }
    void setUniqueID(Int32 id) noexcept { effect.uniqueID = id; }
    void canProcessReplacing(bool state = true) noexcept { setFlag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state = true) noexcept {
        setFlag(effFlagsCanDoubleReplacing, state);
    }
    void programsAreChunks(bool state = true) noexcept { setFlag(effFlagsProgramChunks, state); }

    IntPtr callHost(Int32 opcode, Int32 index = 0, IntPtr value = 0, void* ptr = nullptr,
                    float opt = 0.0f) noexcept;

    HostCallback host;
    float sampleRate = 44100.0f;
    Int32 blockSize = 1024;
    Int32 currentProgram = 0;
    void* editor = nullptr;  // no editor window: hosts draw their own controls

private:
    void setFlag(Int32 flag, bool state) noexcept {
        effect.flags = state ? (effect.flags | flag) : (effect.flags & ~flag);
    }

    AEffect effect{};
};

class AudioEffectX : public AudioEffect {
public:
    using AudioEffect::AudioEffect;

    IntPtr dispatcher(Int32 opcode, Int32 index, IntPtr value, void* ptr,
                      float opt) noexcept override;

    // Asks whether the plug-in wants MIDI each time the host switches it on.
    void resume() noexcept override;

    virtual bool canParameterBeAutomated(Int32 /*index*/) noexcept { return true; }
    virtual bool string2parameter(Int32 /*index*/, char* /*text*/) noexcept { return false; }
    virtual bool getParameterProperties(Int32 /*index*/, void* /*properties*/) noexcept {
        return false;
    }

    // Identity texts; the buffers hold the interface's limit and a terminator.
    virtual bool getEffectName(char* /*name*/) noexcept { return false; }
    virtual bool getVendorString(char* /*text*/) noexcept { return false; }
    virtual bool getProductString(char* /*text*/) noexcept { return false; }
    virtual Int32 getVendorVersion() noexcept { return 0; }
    // 1 yes, -1 no, 0 cannot tell; text is never null here.
    virtual Int32 canDo(const char* /*text*/) noexcept { return 0; }
    virtual Int32 getPlugCategory() noexcept { return kPlugCategUnknown; }
    virtual Int32 getVstVersion() noexcept { return kVstVersion; }

protected:
    void wantEvents() noexcept { callHost(audioMasterWantMidi, 0, 1); }
};

}  // namespace vst

// Supplied by the plug-in: one new instance for the host, or null.
vst::AudioEffect* createEffectInstance(vst::HostCallback host) noexcept;
