#include "controller.h"

#include <cstddef>
#include <cstdint>

#include "plugin_core.h"
#include "state.h"
#include "state_stream.h"

namespace vst3layer {

tresult Controller::setComponentState(vst3::IBStream* stream) noexcept {
    unsigned char chunk[core::kStateSize];
    const tresult found = readStateChunk(stream, chunk);
    if (found != vst3::kResultOk) return found;
    core::Values read{};
    core::readState(chunk, core::kStateSize, read);
    for (std::int32_t index = 0; index < core::kParameterCount; ++index)
        values[index] = read.value[index];
    return vst3::kResultOk;
}

namespace {

// A host's text is a String128: at most 128 units, its terminator among them.
constexpr std::size_t kMaxTextIn = 128;

// The controller's entries: each answers kInvalidArgument (or 0) for a null
// interface (entryOf). [host thread] unless marked.

template <typename... Arguments>
tresult succeed(Controller&, Arguments...) noexcept {
    return vst3::kResultOk;
}

tresult setComponentState(Controller& controller, vst3::IBStream* stream) noexcept {
    return controller.setComponentState(stream);
}

int32 getParameterCount(Controller&) noexcept {
    return core::kParameterCount;
}

tresult getParameterInfo(Controller&, int32 index, vst3::ParameterInfo* info) noexcept {
    if (!info || !entry::inRange(index, core::kParameterCount)) return vst3::kInvalidArgument;
    const core::Parameter& parameter = core::kParameters[index];
    info->id = static_cast<ParamID>(parameter.index);
    copyUtf16(info->title, parameter.name);
    copyUtf16(info->shortTitle, parameter.name);
    copyUtf16(info->units, parameter.label);
    info->stepCount = 0;
    info->defaultNormalizedValue = parameter.start;
    info->unitId = 0;
    info->flags = vst3::kCanAutomate;
    return vst3::kResultOk;
}

tresult getParamStringByValue(Controller&, ParamID id, ParamValue value,
                              vst3::char16* string) noexcept {
    if (!string || !entry::inRange(id, core::kParameterCount)) return vst3::kInvalidArgument;
    char text[core::kDisplayChars + 1];
    core::displayText(core::heldFloat(value), text, core::kDisplayChars);
    std::size_t k = 0;
    for (; text[k] != '\0'; ++k) string[k] = static_cast<unsigned char>(text[k]);
    string[k] = 0;
    return vst3::kResultOk;
}

// A text of plain characters only; anything else is no number of ours.
tresult getParamValueByString(Controller&, ParamID id, const vst3::char16* string,
                              ParamValue* value) noexcept {
    if (!string || !value || !entry::inRange(id, core::kParameterCount))
        return vst3::kInvalidArgument;
    char text[kMaxTextIn];
    std::size_t k = 0;
    for (;; ++k) {
        // No unit past the host's 128 is read: a text that fills them all
        // has no terminator and is no text.
        if (k == kMaxTextIn) return vst3::kResultFalse;
        const vst3::char16 unit = string[k];
        if (unit == 0) break;
        if (unit > 0x7E) return vst3::kResultFalse;
        text[k] = static_cast<char>(unit);
    }
    text[k] = '\0';
    float parsed = 0.0f;
    if (!core::parseText(static_cast<std::int32_t>(id), text, parsed)) return vst3::kResultFalse;
    *value = parsed;
    return vst3::kResultOk;
}

// Each parameter's range is 0 to 1: its plain value is its normalized one,
// whatever the interface.
VELMARIS_HOST_ENTRY ParamValue VST3_CALL sameValue(vst3::IEditController*, ParamID,
                                                   ParamValue value) {
    return value;
}

ParamValue getParamNormalized(Controller& controller, ParamID id) noexcept {
    return controller.value(id);
}

tresult setParamNormalized(Controller& controller, ParamID id, ParamValue value) noexcept {
    return controller.setValue(id, value);
}

// No editor: hosts show their own controls.
void* createView(Controller&, const char*) noexcept {
    return nullptr;
}

template <auto Body, auto Fallback = vst3::kInvalidArgument>
constexpr auto entryOfController = entryOf<Controller, vst3::IEditController, Body, Fallback>;

constexpr vst3::IEditControllerTable kControllerTable = {
    unknownOf<Controller, vst3::IEditController>,
    {entryOfController<&succeed<vst3::FUnknown*>>, entryOfController<&succeed<>>},
    entryOfController<&setComponentState>,
    // The controller keeps nothing of its own: its state is empty.
    entryOfController<&succeed<vst3::IBStream*>>,
    entryOfController<&succeed<vst3::IBStream*>>,
    entryOfController<&getParameterCount, 0>,
    entryOfController<&getParameterInfo>,
    entryOfController<&getParamStringByValue>,
    entryOfController<&getParamValueByString>,
    sameValue,
    sameValue,
    entryOfController<&getParamNormalized, 0>,
    entryOfController<&setParamNormalized>,
    // Edits come from the host only: no editor sends any.
    entryOfController<&succeed<vst3::IComponentHandler*>>,
    entryOfController<&createView, nullptr>,
};

}  // namespace

Controller::Controller() noexcept : controller{{&kControllerTable}, this} {
    for (const core::Parameter& parameter : core::kParameters)
        values[parameter.index] = parameter.start;
}

tresult Controller::query(const unsigned char* iid, void** object) noexcept {
    return answerQuery(
        iid, object,
        [this](const unsigned char* id) -> void* {
            return vst3::sameId(id, vst3::kFUnknownId) || vst3::sameId(id, vst3::kIPluginBaseId) ||
                           vst3::sameId(id, vst3::kIEditControllerId)
                       ? &controller.interface
                       : nullptr;
        },
        [this] { addRef(); });
}

}  // namespace vst3layer
