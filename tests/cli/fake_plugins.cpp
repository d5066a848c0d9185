// Stand-ins for broken or unusual plug-ins, one per build of this file:
//   FAKE_NULL_ENTRY  exports VSTPluginMain, which returns no instance
//   FAKE_NO_ENTRY    a shared library without any VST entry
//   FAKE_SLOW        a working pass-through effect that takes 2 ms per block,
//                    so a test can interrupt a render half way
//   FAKE_THROWS      an entry that lets a C++ exception out of the plug-in; with
//                    FAKE_THROW_AT=process, processReplacing throws instead,
//                    and effClose again
//   FAKE_INSTRUMENT  no audio inputs, and parameters whose values are NaN and
//                    infinity
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "aeffect.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(FAKE_SLOW) || defined(FAKE_THROWS) || defined(FAKE_INSTRUMENT)
namespace {

vst::AEffect record;

void ignoreParameter(vst::AEffect*, vst::Int32, float) {}

// The one record a fake hands out: replacing processing into two outputs.
vst::AEffect* fakeRecord(vst::DispatcherProc dispatcher, vst::GetParameterProc getParameter,
                         vst::ProcessProc process, vst::Int32 inputs, vst::Int32 uniqueID) {
    record = vst::AEffect{};
    record.magic = vst::kEffectMagic;
    record.dispatcher = dispatcher;
    record.setParameter = ignoreParameter;
    record.getParameter = getParameter;
    record.processReplacing = process;
    record.numInputs = inputs;
    record.numOutputs = 2;
    record.flags = vst::effFlagsCanReplacing;
    record.uniqueID = uniqueID;
    return &record;
}

}  // namespace
#endif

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
float getParameter(vst::AEffect*, vst::Int32) {
    return 0.0f;
}
void passThrough(vst::AEffect*, float** inputs, float** outputs, vst::Int32 frames) {
    for (int c = 0; c < 2; ++c)
        for (vst::Int32 k = 0; k < frames; ++k) outputs[c][k] = inputs[c][k];
    const timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
}

}  // namespace

FAKE_EXPORT vst::AEffect* VSTPluginMain(vst::HostCallback) {
    return fakeRecord(dispatch, getParameter, passThrough, 2,
                      vst::fourCharCode('s', 'l', 'o', 'w'));
}

#elif defined(FAKE_THROWS)

namespace {

vst::IntPtr dispatch(vst::AEffect*, vst::Int32 opcode, vst::Int32, vst::IntPtr, void*, float) {
    if (opcode == vst::effClose) throw std::runtime_error("fake plug-in failure on close");
    return 0;
}
float getParameter(vst::AEffect*, vst::Int32) {
    return 0.0f;
}
void failingProcess(vst::AEffect*, float**, float**, vst::Int32 frames) {
    if (frames > 0) throw std::runtime_error("fake plug-in failure in process");
}

}  // namespace

FAKE_EXPORT vst::AEffect* VSTPluginMain(vst::HostCallback) {
    const char* stage = std::getenv("FAKE_THROW_AT");
    if (!stage || std::strcmp(stage, "process") != 0)
        throw std::runtime_error("fake plug-in failure");
    return fakeRecord(dispatch, getParameter, failingProcess, 2,
                      vst::fourCharCode('t', 'h', 'r', 'o'));
}

#elif defined(FAKE_INSTRUMENT)

namespace {

vst::IntPtr dispatch(vst::AEffect*, vst::Int32 opcode, vst::Int32 index, vst::IntPtr, void* ptr,
                     float) {
    if (!ptr) return 0;
    if (opcode == vst::effGetParamName) std::strcpy(static_cast<char*>(ptr), index ? "Inf" : "NaN");
    if (opcode == vst::effGetParamDisplay) std::strcpy(static_cast<char*>(ptr), "odd");
    return 0;
}
float getParameter(vst::AEffect*, vst::Int32 index) {
    return index ? INFINITY : NAN;
}
void silence(vst::AEffect*, float**, float** outputs, vst::Int32 frames) {
    for (int c = 0; c < 2; ++c)
        for (vst::Int32 k = 0; k < frames; ++k) outputs[c][k] = 0.0f;
}

}  // namespace

FAKE_EXPORT vst::AEffect* VSTPluginMain(vst::HostCallback) {
    vst::AEffect* effect =
        fakeRecord(dispatch, getParameter, silence, 0, vst::fourCharCode('s', 'y', 'n', 't'));
    effect->numParams = 2;
    effect->flags |= vst::effFlagsIsSynth;
    return effect;
}

#endif
