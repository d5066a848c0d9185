// Stand-ins for broken or unusual plug-ins, one per build of this file:
//   FAKE_NULL_ENTRY  exports VSTPluginMain, which returns no instance
//   FAKE_NO_ENTRY    a shared library without any VST entry
//   FAKE_SLOW        a working pass-through effect that takes 2 ms per block,
//                    so a test can interrupt a render half way
#include <ctime>

#include "aeffect.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(FAKE_NULL_ENTRY)

FAKE_EXPORT vst::AEffect* VSTPluginMain(vst::HostCallback) {
    return nullptr;
}

#elif defined(FAKE_NO_ENTRY)

FAKE_EXPORT int notAPlugin() {
    return 0;
}

#elif defined(FAKE_SLOW)

namespace {

vst::IntPtr dispatch(vst::AEffect*, vst::Int32, vst::Int32, vst::IntPtr, void*, float) {
    return 0;
}
void setParameter(vst::AEffect*, vst::Int32, float) {}
float getParameter(vst::AEffect*, vst::Int32) {
    return 0.0f;
}
void passThrough(vst::AEffect*, float** inputs, float** outputs, vst::Int32 frames) {
    for (int c = 0; c < 2; ++c)
        for (vst::Int32 k = 0; k < frames; ++k) outputs[c][k] = inputs[c][k];
    const timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
}

vst::AEffect record;

}  // namespace

FAKE_EXPORT vst::AEffect* VSTPluginMain(vst::HostCallback) {
    record = vst::AEffect{};
    record.magic = vst::kEffectMagic;
    record.dispatcher = dispatch;
    record.setParameter = setParameter;
    record.getParameter = getParameter;
    record.processReplacing = passThrough;
    record.numInputs = 2;
    record.numOutputs = 2;
    record.flags = vst::effFlagsCanReplacing;
    record.uniqueID = vst::fourCharCode('s', 'l', 'o', 'w');
    return &record;
}

#endif
