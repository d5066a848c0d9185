// A deliberately wrong Velmaris for the real-host tests: the real library
// (VELMARIS_WRONG_TARGET) whose processing sees the "Output" parameter one
// single-precision step closer to 0 than the host set it, so its output
// gain is one step off. The host still reads back what it set. The tests
// must notice.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "aeffect.h"
#include "shared_library.h"

namespace {

constexpr vst::Int32 kOutput = 2;

vst::ProcessProc realProcessReplacing = nullptr;
vst::ProcessDoubleProc realProcessDoubleReplacing = nullptr;

template <typename Sample, typename Proc>
void withGainOneStepOff(Proc real, vst::AEffect* effect, Sample** inputs, Sample** outputs,
                        vst::Int32 frames) {
    const float set = effect->getParameter(effect, kOutput);
    effect->setParameter(effect, kOutput, std::nextafter(set, 0.0f));
    real(effect, inputs, outputs, frames);
    effect->setParameter(effect, kOutput, set);
}

void processReplacing(vst::AEffect* effect, float** inputs, float** outputs, vst::Int32 frames) {
    withGainOneStepOff(realProcessReplacing, effect, inputs, outputs, frames);
}

void processDoubleReplacing(vst::AEffect* effect, double** inputs, double** outputs,
                            vst::Int32 frames) {
    withGainOneStepOff(realProcessDoubleReplacing, effect, inputs, outputs, frames);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(
    vst::HostCallback host) {
    // Loaded for good: the host holds the real plug-in's records.
    static const host::SharedLibrary library = [] {
        const char* path = std::getenv("VELMARIS_WRONG_TARGET");
        host::SharedLibrary opened = path ? host::SharedLibrary(path) : host::SharedLibrary();
        if (!opened)
            std::fprintf(stderr, "wrong velmaris: cannot load %s\n", path ? path : "(unset)");
        opened.keep();
        return opened;
    }();
    if (!library) return nullptr;
    auto entry = library.function<vst::AEffect* (*)(vst::HostCallback)>("VSTPluginMain");
    vst::AEffect* effect = entry ? entry(host) : nullptr;
    if (!effect) return nullptr;
    realProcessReplacing = effect->processReplacing;
    realProcessDoubleReplacing = effect->processDoubleReplacing;
    effect->processReplacing = processReplacing;
    effect->processDoubleReplacing = processDoubleReplacing;
    return effect;
}
