// What the CLAP rows share: this tree's CLAP edition, made and started as a
// host that offers it nothing.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "clap.h"
#include "clap_host.h"

namespace bench {

inline const clap::Host kSilentClapHost{
    clap::kVersion,
    nullptr,
    "velmaris bench",
    "quillmoth",
    "",
    "1",
    [](const clap::Host*, const char*) -> const void* { return nullptr; },
    [](const clap::Host*) {},
    [](const clap::Host*) {},
    [](const clap::Host*) {}};

// An instance activated at rate for blocks up to maxFrames and processing;
// throws when the edition refuses.
inline const clap::Plugin* startedClap(double rate, std::uint32_t maxFrames) {
    static const host::ClapLibrary library(host::defaultClapPath());
    const auto* factory = static_cast<const clap::PluginFactory*>(
        library.entry()->get_factory(clap::kPluginFactoryId));
    const clap::Plugin* plugin =
        factory->create_plugin(factory, &kSilentClapHost, "com.quillmoth.velmaris");
    if (!plugin || !plugin->init(plugin) || !plugin->activate(plugin, rate, 1, maxFrames) ||
        !plugin->start_processing(plugin))
        throw std::runtime_error("the CLAP edition did not start");
    return plugin;
}

}  // namespace bench
