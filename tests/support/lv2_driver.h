// The LV2 edition driven as a host drives it, every call through an
// EntryCaller (entry_caller.h), so a suite written for it runs its calls
// directly or from a skewed stack. The VST 2.4 edition's counterpart is
// host::vst2::Instance with its record's entries.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "entry_caller.h"
#include "lv2_host.h"

namespace support {

class Lv2Driver {
public:
    // The edition's ports: audio in and out, then the three controls.
    enum Port : std::uint32_t { kInL, kInR, kOutL, kOutR, kFirstControl };

    Lv2Driver(const host::lv2::Bundle& bundle, EntryCaller entryCaller)
        : call(entryCaller), descriptor(call(bundle.entryPoint(), std::uint32_t{0})) {
        if (!descriptor) throw std::runtime_error("no descriptor at index 0");
        bundlePath = bundle.path();
    }
    ~Lv2Driver() {
        if (handle) cleanup();
    }
    Lv2Driver(const Lv2Driver&) = delete;
    Lv2Driver& operator=(const Lv2Driver&) = delete;

    const LV2_Descriptor* plugin() const noexcept { return descriptor; }
    const EntryCaller& caller() const noexcept { return call; }

    bool instantiate(double rate) {
        const LV2_Feature* const features[] = {nullptr};
        handle = call(descriptor->instantiate, descriptor, rate, bundlePath.c_str(), features);
        return handle != nullptr;
    }
    void connect(std::uint32_t port, const void* data) {
        call(descriptor->connect_port, handle, port, const_cast<void*>(data));
    }
    void activate() { call(descriptor->activate, handle); }
    void run(std::uint32_t frames) { call(descriptor->run, handle, frames); }
    void deactivate() { call(descriptor->deactivate, handle); }
    void cleanup() {
        call(descriptor->cleanup, handle);
        handle = nullptr;
    }
    const void* extensionData(const char* uri) { return call(descriptor->extension_data, uri); }

private:
    EntryCaller call;
    const LV2_Descriptor* descriptor;
    std::string bundlePath;
    LV2_Handle handle = nullptr;
};

}  // namespace support
