/*
 * Opens an LV2 bundle's library, finds its descriptor function and runs plug-in instances through
 * the descriptor it returns. A Bundle must outlive each Instance made from it, since the
 * descriptor and its functions lie in the library the Bundle unloads. An Instance tracks whether
 * it is active, so activation and deactivation stay paired up to cleanup.
 */
#include "lv2_host.h"

#include <cstdlib>

namespace host::lv2 {

namespace {
// The library's name inside our bundles, as their manifest.ttl names it.
constexpr const char* kBinaryName = "velmaris.so";
// A host without features passes a list holding only the terminator.
const LV2_Feature* const kNoFeatures[] = {nullptr};
}  // namespace

Bundle::Bundle(const std::string& bundleDirectory) : directory(bundleDirectory) {
    // The empty test comes first because back() needs a character; "/a/b.lv2" becomes "/a/b.lv2/".
    if (directory.empty() || directory.back() != '/') directory += '/';
    const std::string library = directory + kBinaryName;
    opened = SharedLibrary(library);
    if (!opened) throw LoadError("cannot load " + library + ": " + opened.error());
    entry = opened.function<LV2_Descriptor_Function>("lv2_descriptor");
    if (!entry) throw LoadError(library + " has no lv2_descriptor");
}

Bundle::~Bundle() = default;

const LV2_Descriptor* Bundle::descriptor(std::uint32_t index) const noexcept {
    return entry(index);
}

Instance::Instance(const Bundle& bundle, double sampleRate, std::uint32_t index)
    : plugin(bundle.descriptor(index)) {
    // lv2_descriptor returns null for an index past the last plug-in.
    if (!plugin) throw LoadError("no plug-in at index " + std::to_string(index));
    instance = plugin->instantiate(plugin, sampleRate, bundle.path().c_str(), kNoFeatures);
    if (!instance) throw LoadError(std::string(plugin->URI) + " gave no instance");
}

Instance::~Instance() {
    // cleanup() must not meet an active instance; this does nothing on an inactive one.
    deactivate();
    plugin->cleanup(instance);
}

void Instance::connect(std::uint32_t port, void* data) const noexcept {
    plugin->connect_port(instance, port, data);
}

void Instance::activate() noexcept {
    if (active) return;
    // LV2 lets a plug-in leave this entry null; the flag is set either way.
    if (plugin->activate) plugin->activate(instance);
    active = true;
}

void Instance::deactivate() noexcept {
    if (!active) return;
    if (plugin->deactivate) plugin->deactivate(instance);
    active = false;
}

std::string defaultBundlePath() {
    if (const char* path = std::getenv("VELMARIS_LV2_BUNDLE"); path && *path) return path;
    return VELMARIS_DEFAULT_LV2_BUNDLE;
}

}  // namespace host::lv2
