/*
 * Starts an instance at the table's values, copies them to and from the saved state one atomic at
 * a time, and restarts the engine on reactivation.
 */
#include "plugin_core.h"

#include "seeds.h"

namespace core {

// Members initialize in declaration order, so the seeds are drawn before the engine takes them.
PluginCore::PluginCore(FormatRules formatRules) noexcept
    : rules(formatRules), seeds(drawSeeds()), engine(seeds) {
    for (const Parameter& parameter : kParameters)
        values[parameter.index].store(parameter.start, std::memory_order_relaxed);
}

Values PluginCore::currentValues() const noexcept {
    Values current{};
    for (const Parameter& parameter : kParameters)
        current.value[parameter.index] = value(parameter.index);
    return current;
}

void PluginCore::writeState(unsigned char* bytes) const noexcept {
    core::writeState(currentValues(), bytes);
}

bool PluginCore::readState(const void* data, std::int64_t size) noexcept {
    // Decoded into a local first, so a rejected chunk never reaches the parameters.
    Values read{};
    if (!core::readState(data, size, read)) return false;
    for (const Parameter& parameter : kParameters)
        setValue(parameter.index, read.value[parameter.index]);
    return true;
}

// The first activation changes nothing, even after runs a host should not
// have made before it.
void PluginCore::activate() noexcept {
    // Reusing the kept seeds repeats the same noise from its start.
    if (rules.restartOnReactivation && deactivated) engine = dsp::FilterEngine(seeds);
    deactivated = false;
}

}  // namespace core
