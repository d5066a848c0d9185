// Velmaris on the VST 2.4 base classes: each request the class overrides
// translates into the plug-in core (core/), which holds everything a format
// needs; what remains here is what only VST 2.4 has.
#pragma once

#include <memory>

#include "audioeffect.h"
#include "plugin_core.h"

class Velmaris final : public vst::AudioEffectX {
public:
    static constexpr vst::Int32 kNumPrograms = 0;
    static constexpr vst::Int32 kNumParams = core::kParameterCount;
    static constexpr vst::Int32 kChunkSize = static_cast<vst::Int32>(core::kStateSize);

    explicit Velmaris(vst::HostCallback host) noexcept;
    ~Velmaris() override;

    void processReplacing(float** inputs, float** outputs, vst::Int32 frames) noexcept override;
    void processDoubleReplacing(double** inputs, double** outputs,
                                vst::Int32 frames) noexcept override;

    void setSampleRate(float rate) noexcept override;
    void suspend() noexcept override;
    void resume() noexcept override;

    void setParameter(vst::Int32 index, float value) noexcept override;
    float getParameter(vst::Int32 index) noexcept override;

    void setProgramName(char* name) noexcept override;
    void getProgramName(char* name) noexcept override;

    void getParameterLabel(vst::Int32 index, char* label) noexcept override;
    void getParameterDisplay(vst::Int32 index, char* text) noexcept override;
    void getParameterName(vst::Int32 index, char* text) noexcept override;
    vst::Int32 getChunk(void** data, bool isPreset) noexcept override;
    vst::Int32 setChunk(void* data, vst::Int32 byteSize, bool isPreset) noexcept override;

    bool getEffectName(char* name) noexcept override;
    bool getVendorString(char* text) noexcept override;
    bool getProductString(char* text) noexcept override;
    vst::Int32 getVendorVersion() noexcept override;
    vst::Int32 canDo(const char* text) noexcept override;
    vst::Int32 getPlugCategory() noexcept override;

private:
    char programName[vst::kVstMaxProgNameLen + 1] = {};
    // effMainsChanged restarts nothing; a value is kept as the host gives it
    // (format_rules.h).
    static constexpr core::FormatRules kRules{false, core::ValueRule::keptAsGiven};
    core::PluginCore plugin{kRules};
    // The last chunk handed out: valid until the next getChunk() or the end
    // of the instance.
    std::unique_ptr<unsigned char[]> chunkBuffer;
};
