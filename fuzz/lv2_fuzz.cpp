// libFuzzer target: the LV2 edition through its descriptor, driven by the
// input read as a host's calls: instantiate at any rate with any features,
// control ports connected to any value or to nothing, port indices past the
// last, activate and deactivate in any order or not at all, runs of any
// frame count over separate, in-place, crossed or missing buffers, any
// extension URI, and an instance cleaned up and made anew.
//
// Every audio buffer is exactly as long as the run it is connected for, so
// AddressSanitizer reports any access past the frames; the checks below
// report what a sanitizer cannot see.
#include <lv2/core/lv2.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace {

using fuzz::Reader;
using fuzz::require;

enum Port : std::uint32_t { kInL, kInR, kOutL, kOutR, kFirstControl, kPortCount = 7 };

constexpr double kRates[] = {44100.0,
                             48000.0,
                             8000.0,
                             192000.0,
                             768000.0,
                             44100.3,
                             1.0,
                             0.0,
                             -44100.0,
                             1e39,
                             4.9e-324,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};

// A rate from the table, or any double.
double rateFrom(Reader& in) {
    const std::uint8_t shape = in.byte();
    if (shape & 0x80) return in.value<double>();
    return kRates[shape % (sizeof kRates / sizeof kRates[0])];
}

// A text of the input's bytes, zero-terminated.
std::string textFrom(Reader& in) {
    const std::vector<std::uint8_t> raw = in.bytes(in.byte());
    std::string text(raw.begin(), raw.end());
    return text.c_str();  // up to the first zero
}

class Host {
public:
    explicit Host(const LV2_Descriptor* plugin) : plugin(plugin) {}
    ~Host() {
        if (handle) plugin->cleanup(handle);
    }

    // A new instance at a rate, with features of any URI and no data, which
    // the edition needs none of; the one before cleaned up first.
    void instantiate(Reader& in) {
        if (handle) plugin->cleanup(handle);
        const double rate = rateFrom(in);
        std::vector<std::string> uris;
        for (std::uint8_t k = in.byte() % 3; k > 0; --k) uris.push_back(textFrom(in));
        std::vector<LV2_Feature> features;
        for (const std::string& uri : uris) features.push_back({uri.c_str(), nullptr});
        std::vector<const LV2_Feature*> list;
        for (const LV2_Feature& feature : features) list.push_back(&feature);
        list.push_back(nullptr);
        constexpr const char* kBundle = "/nonexistent/Velmaris.lv2/";
        handle = plugin->instantiate(plugin, rate, kBundle, list.data());
        // A rate a float does not hold as a finite number above 0 is refused;
        // the host then tries one that is a rate.
        const bool usable = rate > 0.0 && rate <= FLT_MAX && static_cast<float>(rate) > 0.0f;
        require((handle != nullptr) == usable);
        if (!handle) handle = plugin->instantiate(plugin, 44100.0, kBundle, list.data());
        require(handle != nullptr);
    }

    void step(Reader& in) {
        switch (in.byte() % 9) {
            case 0: {  // a control port connected to a value, or to nothing
                const std::uint8_t shape = in.byte();
                const std::uint32_t index = shape % 3u;
                plugin->connect_port(handle, kFirstControl + index,
                                     shape & 0x80 ? nullptr : &controls[index]);
                break;
            }
            case 1:  // a connected control's value changed between runs
                controls[in.byte() % 3] = in.value<float>();
                break;
            case 2: {  // any index past the last, to a value the plug-in must not touch
                const std::uint32_t port =
                    kPortCount + in.value<std::uint32_t>() % (0u - kPortCount);
                plugin->connect_port(handle, port, in.byte() & 1 ? nullptr : stray);
                break;
            }
            case 3: plugin->activate(handle); break;
            case 4: plugin->deactivate(handle); break;
            case 5: run(in); break;
            case 6: {  // any frame count with no audio connected: nothing to write
                for (std::uint32_t port = kInL; port <= kOutR; ++port)
                    plugin->connect_port(handle, port, nullptr);
                plugin->run(handle, in.value<std::uint32_t>());
                break;
            }
            case 7: {
                const std::string uri = textFrom(in);
                require(plugin->extension_data(uri.c_str()) == nullptr);
                break;
            }
            default: instantiate(in); break;
        }
        for (float value : stray) require(value == kStray);
    }

private:
    // One run over buffers of exactly its frames: separate, the outputs in
    // place, crossed, or some ports left unconnected, where the outputs that
    // exist must carry silence.
    void run(Reader& in) {
        const std::uint8_t shape = in.byte();
        const std::size_t frames = shape & 0x80 ? in.value<std::uint16_t>() % 4097 : shape % 65;
        std::vector<float> inL(frames), inR(frames), outL(frames, kStray), outR(frames, kStray);
        for (std::size_t k = 0; k < frames && !in.empty(); ++k) {
            inL[k] = static_cast<float>(in.value<std::int8_t>()) / 64.0f;
            inR[k] = static_cast<float>(in.value<std::int8_t>()) / 64.0f;
        }
        const std::vector<float> inputL = inL, inputR = inR;
        float* ports[4] = {inL.data(), inR.data(), outL.data(), outR.data()};
        const int layout = (shape >> 5) & 3;
        if (layout == 1) {
            ports[kOutL] = inL.data();
            ports[kOutR] = inR.data();
        } else if (layout == 2) {
            ports[kOutL] = inR.data();
            ports[kOutR] = inL.data();
        }
        bool missing = false;
        if (layout == 3) {
            const std::uint8_t absent = in.byte() % 15 + 1;  // at least one
            for (int port = 0; port < 4; ++port)
                if (absent & (1 << port)) ports[port] = nullptr;
            missing = true;
        }
        for (std::uint32_t port = kInL; port <= kOutR; ++port)
            plugin->connect_port(handle, port, ports[port]);
        plugin->run(handle, static_cast<std::uint32_t>(frames));
        if (missing) {
            for (float* out : {ports[kOutL], ports[kOutR]})
                for (std::size_t k = 0; out && k < frames; ++k) {
                    std::uint32_t bits;
                    std::memcpy(&bits, &out[k], sizeof bits);
                    require(bits == 0);
                }
        }
        if (layout == 0) require(inL == inputL && inR == inputR);
    }

    static constexpr float kStray = -1234.5f;
    const LV2_Descriptor* plugin;
    LV2_Handle handle = nullptr;
    float controls[3] = {0.5f, 0.5f, 1.0f};
    float stray[4] = {kStray, kStray, kStray, kStray};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const LV2_Descriptor* plugin = lv2_descriptor(0);
    require(plugin != nullptr);
    require(lv2_descriptor(1 + in.value<std::uint32_t>() % 0xFFFFFFFFu) == nullptr);
    Host host(plugin);
    host.instantiate(in);
    for (int calls = 0; !in.empty() && calls < 512; ++calls) host.step(in);
    return 0;
}
