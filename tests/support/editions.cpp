#include "editions.h"

#include "plugin.h"
#include "vst2_host.h"

#if defined(VELMARIS_TEST_LV2)
#include "lv2_driver.h"
#include "lv2_host.h"
#endif

namespace support {
namespace {

// Through the record the entry hands out, as host::vst2::Instance would, without
// its allocations and its exception for a refused instance.
class VstEdition final : public Edition {
public:
    // The library loaded now, not inside the first instantiate.
    VstEdition() : loaded(library()) {}
    ~VstEdition() override { release(); }
    bool instantiate(double rate) override {
        release();
        effect = loaded.entry()(host::vst2::hostCallback);
        if (effect) {
            dispatch(vst::effOpen);
            dispatch(vst::effSetSampleRate, 0, nullptr, static_cast<float>(rate));
        }
        return effect != nullptr;
    }
    void activate() override { dispatch(vst::effMainsChanged, 1); }
    void process(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t frames,
                 const float (&values)[3]) override {
        for (vst::Int32 index = 0; index < 3; ++index)
            effect->setParameter(effect, index, values[index]);
        float* inputs[2] = {const_cast<float*>(inL), const_cast<float*>(inR)};
        float* outputs[2] = {outL, outR};
        effect->processReplacing(effect, inputs, outputs, static_cast<vst::Int32>(frames));
    }
    void deactivate() override { dispatch(vst::effMainsChanged, 0); }
    void release() override {
        if (effect) dispatch(vst::effClose);
        effect = nullptr;
    }

private:
    void dispatch(vst::Int32 opcode, vst::IntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
        effect->dispatcher(effect, opcode, 0, value, ptr, opt);
    }
    const host::vst2::Library& loaded;
    vst::AEffect* effect = nullptr;
};

#if defined(VELMARIS_TEST_LV2)
const host::lv2::Bundle& bundle() {
    static const host::lv2::Bundle loaded(host::lv2::defaultBundlePath());
    return loaded;
}

class Lv2Edition final : public Edition {
public:
    bool instantiate(double rate) override {
        release();
        made = lv2.instantiate(rate);
        return made;
    }
    void activate() override { lv2.activate(); }
    void process(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t frames,
                 const float (&values)[3]) override {
        const void* audio[] = {inL, inR, outL, outR};
        for (std::uint32_t port = 0; port < 4; ++port) lv2.connect(port, audio[port]);
        for (std::uint32_t index = 0; index < 3; ++index) {
            controls[index] = values[index];
            lv2.connect(Lv2Driver::kFirstControl + index, &controls[index]);
        }
        lv2.run(frames);
    }
    void deactivate() override { lv2.deactivate(); }
    void release() override {
        if (made) lv2.cleanup();
        made = false;
    }

private:
    Lv2Driver lv2{bundle(), EntryCaller{}};
    bool made = false;
    float controls[3] = {};
};
#endif

}  // namespace

std::vector<Format> editions() {
    std::vector<Format> all = {
        {"Vst2", [] { return std::unique_ptr<Edition>(new VstEdition); }},
    };
#if defined(VELMARIS_TEST_LV2)
    all.push_back({"Lv2", [] { return std::unique_ptr<Edition>(new Lv2Edition); }});
#endif
    return all;
}

}  // namespace support
