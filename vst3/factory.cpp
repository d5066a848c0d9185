// The VST3 edition's module: one factory of two classes, the processor and
// a separate edit controller, and the calls a host makes when it loads and
// unloads the library.
#include <cstring>
#include <new>

#include "class_ids.h"
#include "controller.h"
#include "identity.h"
#include "interface.h"
#include "processor.h"

namespace vst3layer {

namespace {

// One factory for the library, never deleted, so its count is only for the
// host's bookkeeping.

constexpr int32 kClassCount = 2;

struct ClassEntry {
    const vst3::Id* id;
    const char* category;
    const char* subCategories;
};

constexpr ClassEntry kClasses[kClassCount] = {
    {&kProcessorId, vst3::kAudioModuleClass, "Fx|Filter"},
    {&kControllerId, vst3::kComponentControllerClass, ""},
};

// What hosts read as the interface version the classes were written to.
constexpr const char* kInterfaceVersion = "VST 3.7.0";

template <typename Info>
void fillClassInfo(int32 index, Info& info) noexcept {
    const ClassEntry& entry = kClasses[index];
    std::memcpy(info.cid, entry.id->bytes, sizeof info.cid);
    info.cardinality = vst3::kManyInstances;
    copyText(info.category, entry.category);
}

template <typename Info>
void fillClassInfo2(int32 index, Info& info) noexcept {
    fillClassInfo(index, info);
    info.classFlags = 0;
    copyText(info.subCategories, kClasses[index].subCategories);
}

// The factory's entries answer kInvalidArgument (or 0) for a null factory
// unless they say otherwise.
vst3::IPluginFactory* factoryOf(vst3::IPluginFactory* self) noexcept {
    return self;
}

template <auto Body, auto Fallback = vst3::kInvalidArgument>
constexpr auto entryOfFactory =
    &entry::Checked<entry::Convention::com, &factoryOf, Body, Fallback>::call;

// [any thread] also nulls *object for a null factory.
VELMARIS_HOST_ENTRY tresult VST3_CALL factoryQuery(vst3::IPluginFactory* self,
                                                   const unsigned char* iid, void** object);

// [any thread]
VELMARIS_HOST_ENTRY uint32 VST3_CALL factoryCount(vst3::IPluginFactory*) {
    return 1;
}

tresult getFactoryInfo(vst3::IPluginFactory&, vst3::PFactoryInfo* info) noexcept {
    if (!info) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    copyText(info->vendor, core::kVendorName);
    info->flags = vst3::kUnicodeFactory;
    return vst3::kResultOk;
}

int32 countClasses(vst3::IPluginFactory&) noexcept {
    return kClassCount;
}

tresult getClassInfo(vst3::IPluginFactory&, int32 index, vst3::PClassInfo* info) noexcept {
    if (!info || !entry::inRange(index, kClassCount)) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    fillClassInfo(index, *info);
    copyText(info->name, core::kEffectName);
    return vst3::kResultOk;
}

tresult getClassInfo2(vst3::IPluginFactory&, int32 index, vst3::PClassInfo2* info) noexcept {
    if (!info || !entry::inRange(index, kClassCount)) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    fillClassInfo2(index, *info);
    copyText(info->name, core::kEffectName);
    copyText(info->vendor, core::kVendorName);
    copyText(info->version, core::kVersion);
    copyText(info->sdkVersion, kInterfaceVersion);
    return vst3::kResultOk;
}

tresult getClassInfoUnicode(vst3::IPluginFactory&, int32 index, vst3::PClassInfoW* info) noexcept {
    if (!info || !entry::inRange(index, kClassCount)) return vst3::kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    fillClassInfo2(index, *info);
    copyUtf16(info->name, core::kEffectName);
    copyUtf16(info->vendor, core::kVendorName);
    copyUtf16(info->version, core::kVersion);
    copyUtf16(info->sdkVersion, kInterfaceVersion);
    return vst3::kResultOk;
}

// An instance of a class, asked for by one of its interfaces.
template <typename Object>
tresult createObject(const char* iid, void** object) noexcept {
    Object* made = new (std::nothrow) Object();
    if (!made) return vst3::kOutOfMemory;
    const tresult answer = made->query(reinterpret_cast<const unsigned char*>(iid), object);
    made->release();  // the host's reference, if it got one, keeps it
    return answer;
}

// Also nulls *object for a null factory.
VELMARIS_HOST_ENTRY tresult VST3_CALL createInstance(vst3::IPluginFactory* self, const char* cid,
                                                     const char* iid, void** object) {
    if (!object) return vst3::kInvalidArgument;
    *object = nullptr;
    if (!self || !cid || !iid) return vst3::kInvalidArgument;
    return entry::guarded(vst3::kInternalError, [&] {
        if (vst3::sameId(cid, kProcessorId)) return createObject<Processor>(iid, object);
        if (vst3::sameId(cid, kControllerId)) return createObject<Controller>(iid, object);
        return vst3::kInvalidArgument;
    });
}

// Nothing of the host's is needed.
tresult setHostContext(vst3::IPluginFactory&, vst3::FUnknown*) noexcept {
    return vst3::kResultOk;
}

constexpr vst3::IPluginFactoryTable kFactoryTable = {
    {factoryQuery, factoryCount, factoryCount},
    entryOfFactory<&getFactoryInfo>,
    entryOfFactory<&countClasses, 0>,
    entryOfFactory<&getClassInfo>,
    createInstance,
    entryOfFactory<&getClassInfo2>,
    entryOfFactory<&getClassInfoUnicode>,
    entryOfFactory<&setHostContext>,
};

vst3::IPluginFactory theFactory{&kFactoryTable};

VELMARIS_HOST_ENTRY tresult VST3_CALL factoryQuery(vst3::IPluginFactory* self,
                                                   const unsigned char* iid, void** object) {
    return answerQuery(
        self ? iid : nullptr, object,
        [](const unsigned char* id) -> void* {
            return vst3::sameId(id, vst3::kFUnknownId) ||
                           vst3::sameId(id, vst3::kIPluginFactoryId) ||
                           vst3::sameId(id, vst3::kIPluginFactory2Id) ||
                           vst3::sameId(id, vst3::kIPluginFactory3Id)
                       ? &theFactory
                       : nullptr;
        },
        [] {});
}

}  // namespace

}  // namespace vst3layer

// The module's entries: the factory, and the calls a host makes when it
// loads and unloads the library, which need nothing done.

#if defined(_WIN32)
// exports.def names the exports, undecorated on 32-bit Windows too.
#define VELMARIS_EXPORT extern "C"
#else
#define VELMARIS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// [any thread]
VELMARIS_EXPORT VELMARIS_HOST_ENTRY vst3::IPluginFactory* VST3_CALL GetPluginFactory() {
    return &vst3layer::theFactory;
}

#if defined(_WIN32)
VELMARIS_EXPORT VELMARIS_HOST_ENTRY bool InitDll() {
    return true;
}
VELMARIS_EXPORT VELMARIS_HOST_ENTRY bool ExitDll() {
    return true;
}
#else
VELMARIS_EXPORT VELMARIS_HOST_ENTRY bool ModuleEntry(void*) {
    return true;
}
VELMARIS_EXPORT VELMARIS_HOST_ENTRY bool ModuleExit() {
    return true;
}
#endif
