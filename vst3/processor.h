// The VST3 edition's processor (IComponent, IAudioProcessor,
// IProcessContextRequirements): the plug-in core behind them. Each process
// call is the VST 2 edition's processReplacing or processDoubleReplacing for
// the same parts of the block, so both give the same bits.
#pragma once

#include "interface.h"
#include "plugin_core.h"

namespace vst3layer {

class Processor {
public:
    Processor() noexcept;

    tresult query(const unsigned char* iid, void** object) noexcept;
    uint32 addRef() noexcept { return count.addRef(); }
    uint32 release() noexcept { return count.release(this); }

    void setActive(bool active) noexcept {
        if (active)
            plugin.activate();
        else
            plugin.deactivate();
    }
    // False, and the rate kept, for one that is no rate.
    bool setSampleRate(double rate) noexcept { return plugin.setSampleRate(rate); }
    tresult setState(vst3::IBStream* stream) noexcept;
    tresult getState(vst3::IBStream* stream) noexcept;
    tresult process(vst3::ProcessData& data) noexcept;

private:
    template <typename Sample>
    tresult processAs(vst3::ProcessData& data) noexcept;

    Face<vst3::IComponent, Processor> component;
    Face<vst3::IAudioProcessor, Processor> audio;
    Face<vst3::IProcessContextRequirements, Processor> requirements;
    Counted<Processor> count;
    // A setActive(true) after a setActive(false) restarts the instance, as
    // hosts reset an effect so; values are held to 0..1 (format_rules.h).
    static constexpr core::FormatRules kRules{true, core::ValueRule::heldToRange};
    core::PluginCore plugin{kRules};
};

}  // namespace vst3layer
