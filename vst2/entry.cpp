// The library's only exported function, under the two names hosts look for.
#include "audioeffect.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// exports.def names the exports, "main" as a second name of this one.
#define VST_EXPORT extern "C"
#else
#define VST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// [host thread] one call, one new instance; null when the host is too old to
// answer its version or the instance cannot be made.
VST_EXPORT VST_HOST_ENTRY vst::AEffect* VSTPluginMain(vst::HostCallback host) {
    if (!host) return nullptr;
    if (host(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    vst::AudioEffect* instance = createEffectInstance(host);
    return instance ? instance->getAeffect() : nullptr;
}

#if defined(_WIN32)
// [loader] nothing to set up or tear down for a process or a thread: every
// notification succeeds.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#else
// Older hosts look for "main"; the same function, at the same address.
VST_EXPORT vst::AEffect* main_plugin(vst::HostCallback host) __asm__("main")
    __attribute__((alias("VSTPluginMain")));
#endif
