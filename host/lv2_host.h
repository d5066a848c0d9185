// A small LV2 host: opens a bundle's library (shared_library.h) and reaches the
// plug-in only through lv2_descriptor and the descriptor's entries, as an
// LV2 host does. It runs on both architectures, where Debian's LV2 hosts
// are 64-bit only; the tests and the benchmark use it.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "shared_library.h"

namespace host::lv2 {

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An open bundle: its library stays loaded as long as this lives.
class Bundle {
public:
    // Throws LoadError when the library is missing, does not load or has no
    // lv2_descriptor.
    explicit Bundle(const std::string& bundleDirectory);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const LV2_Descriptor* descriptor(std::uint32_t index) const noexcept;
    // The library's lv2_descriptor itself, for a host that calls it its own way.
    LV2_Descriptor_Function entryPoint() const noexcept { return entry; }
    // With the trailing separator that instantiate() expects.
    const std::string& path() const noexcept { return directory; }

private:
    std::string directory;
    SharedLibrary opened;
    LV2_Descriptor_Function entry = nullptr;
};

// One instance, cleaned up at the end (deactivated first if active).
class Instance {
public:
    // Throws LoadError when the plug-in gives no instance.
    Instance(const Bundle& bundle, double sampleRate, std::uint32_t index = 0);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void connect(std::uint32_t port, void* data) const noexcept;
    void connect(std::uint32_t port, const void* data) const noexcept {
        connect(port, const_cast<void*>(data));
    }
    void activate() noexcept;
    void deactivate() noexcept;
    void run(std::uint32_t frames) const noexcept { plugin->run(instance, frames); }
    const LV2_Descriptor* descriptor() const noexcept { return plugin; }
    LV2_Handle handle() const noexcept { return instance; }

private:
    const LV2_Descriptor* plugin = nullptr;
    LV2_Handle instance = nullptr;
    bool active = false;
};

// This build's Velmaris.lv2; VELMARIS_LV2_BUNDLE overrides it.
std::string defaultBundlePath();

}  // namespace host::lv2
