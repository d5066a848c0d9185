// The library's only exported function, under the two names hosts look for.
#include "audioeffect.h"

#define VST_EXPORT extern "C" __attribute__((visibility("default")))

// [host thread] one call, one new instance; null when the host is too old to
// answer its version or the instance cannot be made.
VST_EXPORT VST_HOST_ENTRY vst::AEffect* VSTPluginMain(vst::HostCallback host) {
    if (!host) return nullptr;
    if (host(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    vst::AudioEffect* instance = createEffectInstance(host);
    return instance ? instance->getAeffect() : nullptr;
}

// Older hosts look for "main"; the same function, at the same address.
VST_EXPORT vst::AEffect* main_plugin(vst::HostCallback host) __asm__("main")
    __attribute__((alias("VSTPluginMain")));
