// The VST3 edition's edit controller (IEditController): the parameters as
// the host shows them. It holds values only, no engine, so making one draws
// no noise seeds.
#pragma once

#include "interface.h"
#include "parameters.h"

namespace vst3layer {

class Controller {
public:
    Controller() noexcept;

    tresult query(const unsigned char* iid, void** object) noexcept;
    uint32 addRef() noexcept { return count.addRef(); }
    uint32 release() noexcept { return count.release(this); }

    // The processor's state, as its setState takes it.
    tresult setComponentState(vst3::IBStream* stream) noexcept;
    ParamValue value(ParamID id) const noexcept {
        return entry::inRange(id, core::kParameterCount) ? values[id] : 0.0;
    }
    // Held to 0..1, as the processor holds its points; a NaN changes
    // nothing.
    tresult setValue(ParamID id, ParamValue value) noexcept {
        if (!entry::inRange(id, core::kParameterCount)) return vst3::kInvalidArgument;
        if (!core::holdToRange(core::kParameters[id], value)) return vst3::kInvalidArgument;
        values[id] = value;
        return vst3::kResultOk;
    }

private:
    Face<vst3::IEditController, Controller> controller;
    Counted<Controller> count;
    ParamValue values[core::kParameterCount] = {};
};

}  // namespace vst3layer
