// Velmaris: a stereo resonant filter effect on the VST 2.4 base classes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "audioeffect.h"
#include "filter_engine.h"
#include "velmaris_version.h"

class Velmaris final : public vst::AudioEffectX {
public:
    static constexpr vst::Int32 kNumPrograms = 0;
    static constexpr vst::Int32 kNumParams = 3;
    static constexpr vst::Int32 kNumChannels = 2;
    static constexpr vst::Int32 kUniqueID = vst::fourCharCode('v', 'e', 'l', 'm');
    static constexpr vst::Int32 kVendorVersion = VELMARIS_VENDOR_VERSION;
    // The saved state: the three parameter values as little-endian floats.
    static constexpr vst::Int32 kChunkSize = 12;

    enum Parameter : vst::Int32 { kFreq = 0, kReso = 1, kOutput = 2 };

    // May throw std::bad_alloc while filling the capability set; the factory
    // turns that into a null instance.
    explicit Velmaris(vst::HostCallback host);
    ~Velmaris() override;

    void processReplacing(float** inputs, float** outputs, vst::Int32 frames) noexcept override;
    void processDoubleReplacing(double** inputs, double** outputs,
                                vst::Int32 frames) noexcept override;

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
    // Every parameter operation reads this table: a row per parameter in
    // index order, which is also the order of the values in a chunk.
    struct ParameterInfo {
        Parameter index;
        std::atomic<float> Velmaris::*field;
        const char* name;
        float start;  // a new instance's value
    };
    static const ParameterInfo kParameters[kNumParams];

    std::atomic<float>* parameterSlot(vst::Int32 index) noexcept;
    float parameterValue(Parameter index) const noexcept;
    dsp::ParameterValues readParameters() const noexcept;

    char programName[vst::kVstMaxProgNameLen + 1] = {};
    // Transparent comparison: canDo() looks a host's text up without copying it.
    std::set<std::string, std::less<>> canDoSet;
    // Written by the host on any thread and read once per block; relaxed
    // atomics make that race-free at the cost of plain loads and stores on
    // x86. The constructor gives them their start values from kParameters.
    std::atomic<float> paramFreq;
    std::atomic<float> paramReso;
    std::atomic<float> paramOutput;
    dsp::FilterEngine engine;
    // The last chunk handed out: valid until the next getChunk() or the end
    // of the instance.
    std::unique_ptr<unsigned char[]> chunkBuffer;

    static_assert(std::atomic<float>::is_always_lock_free);
};
