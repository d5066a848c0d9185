// libFuzzer target: the CLAP edition, its layer compiled in, driven through
// clap_entry by the input read as a host's calls: activation at any rate,
// process calls of any frame count in 32 or 64 bits, separate or in place,
// with events of any kind, size, order, time and value, flushes while active
// and not, deactivation, reset, and state loads of any bytes through streams
// that move any number of bytes per call.
//
// Every buffer is exactly as long as the call's frames, so AddressSanitizer
// reports any access past them; the checks below report what a sanitizer
// cannot see: a rate refused leaves the instance inactive, every value the
// host reads back lies in 0..1 and is what the state saves, a state taken is
// its own fixed point and a state refused leaves the one there.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clap.h"
#include "clap_driver.h"
#include "fuzz_input.h"

extern "C" const clap::PluginEntry clap_entry;

namespace {

using fuzz::Reader;
using fuzz::require;

constexpr double kRates[] = {44100.0,
                             48000.0,
                             96000.0,
                             8000.0,
                             1.0,
                             0.0,
                             -48000.0,
                             1e300,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};

constexpr double kValues[] = {0.0,
                              1.0,
                              0.5,
                              -0.0,
                              1.5,
                              -1.0,
                              1e30,
                              1e-300,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};

template <typename T, std::size_t N>
T pick(Reader& in, const T (&table)[N]) {
    const std::uint8_t shape = in.byte();
    if (shape & 0x80) return in.value<T>();
    return table[shape % N];
}

class Host {
public:
    Host() {
        const auto* factory =
            static_cast<const clap::PluginFactory*>(clap_entry.get_factory(clap::kPluginFactoryId));
        require(factory != nullptr);
        plugin = factory->create_plugin(factory, host.host(), "com.quillmoth.velmaris");
        require(plugin != nullptr && plugin->init(plugin));
        params =
            static_cast<const clap::PluginParams*>(plugin->get_extension(plugin, clap::kExtParams));
        state =
            static_cast<const clap::PluginState*>(plugin->get_extension(plugin, clap::kExtState));
        require(params && state);
    }
    ~Host() { plugin->destroy(plugin); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void step(Reader& in) {
        switch (in.byte() % 8) {
            case 0: activate(in); break;
            case 1:
                plugin->deactivate(plugin);
                active = false;
                break;
            case 2: plugin->reset(plugin); break;
            case 3: params->flush(plugin, eventsFrom(in).list(), &noOutput); break;
            case 4: load(in); break;
            default: process(in); break;
        }
        checkValues();
    }

private:
    // A rate a float does not hold as a finite number above 0 is refused.
    void activate(Reader& in) {
        const double rate = pick(in, kRates);
        const bool took = plugin->activate(plugin, rate, 1, 4096);
        const bool usable = rate > 0.0 && rate <= FLT_MAX && static_cast<float>(rate) > 0.0f;
        require(took == (!active && usable));
        active = active || took;
        require(plugin->start_processing(plugin) == active);
    }

    support::ClapEvents eventsFrom(Reader& in) {
        support::ClapEvents events;
        for (std::uint8_t count = in.byte() % 24; count > 0; --count) {
            const std::uint8_t kind = in.byte();
            const std::uint32_t time = kind & 0x40 ? in.value<std::uint32_t>() : in.byte();
            if (kind & 0x80) {
                const std::uint16_t type = in.byte() % 14;
                events.other(time, type, in.byte() % 64, in.byte() & 1 ? 0 : 7);
            } else {
                events.value(time, in.byte() % 5, pick(in, kValues),
                             kind & 0x20 ? clap::kEventParamMod : clap::kEventParamValue);
            }
        }
        return events;
    }

    template <typename Sample>
    void processAs(Reader& in, std::uint32_t frames, bool inPlace,
                   const support::ClapEvents& events) {
        // A block of 0 frames still has buffers: a null channel is no stereo.
        const std::size_t size = frames ? frames : 1;
        std::vector<Sample> inL(size), inR(size), outL(size), outR(size);
        for (std::uint32_t k = 0; k < frames; ++k) {
            inL[k] = static_cast<Sample>(in.value<std::int8_t>()) / Sample(64);
            inR[k] = -inL[k];
        }
        Sample* inputs[2] = {inL.data(), inR.data()};
        Sample* outputs[2] = {inPlace ? inL.data() : outL.data(),
                              inPlace ? inR.data() : outR.data()};
        clap::AudioBuffer input{};
        clap::AudioBuffer output{};
        if constexpr (sizeof(Sample) == 4) {
            input.data32 = inputs;
            output.data32 = outputs;
        } else {
            input.data64 = inputs;
            output.data64 = outputs;
        }
        input.channel_count = output.channel_count = 2;
        const clap::Process call{-1, frames, nullptr,       &input,   &output,
                                 1,  1,      events.list(), &noOutput};
        const clap::ProcessStatus status = plugin->process(plugin, &call);
        require(status == (active ? clap::kProcessContinue : clap::kProcessError));
    }

    void process(Reader& in) {
        const std::uint8_t shape = in.byte();
        const std::uint32_t frames = shape & 0x80 ? in.value<std::uint16_t>() % 4097 : shape % 65;
        const support::ClapEvents events = eventsFrom(in);
        if (shape & 0x40)
            processAs<double>(in, frames, shape & 0x20, events);
        else
            processAs<float>(in, frames, shape & 0x20, events);
    }

    std::string saved() {
        support::ClapOutputStream out;
        require(state->save(plugin, out.stream()));
        require(out.bytes.size() == 12);
        return out.bytes;
    }

    void load(Reader& in) {
        const std::size_t step = in.byte() % 16 + 1;
        const std::vector<std::uint8_t> raw = in.bytes(in.byte() % 40);
        const std::string before = saved();
        support::ClapInputStream stream(std::string(raw.begin(), raw.end()), step);
        if (state->load(plugin, stream.stream())) {
            const std::string after = saved();
            support::ClapInputStream again(after);
            require(state->load(plugin, again.stream()));
            require(saved() == after);
        } else {
            require(saved() == before);
        }
    }

    // Every value read back lies in 0..1 and is the one the state saves.
    void checkValues() {
        const std::string bytes = saved();
        for (clap::Id id = 0; id < 3; ++id) {
            double value = -1.0;
            require(params->get_value(plugin, id, &value));
            require(value >= 0.0 && value <= 1.0);
            float held;
            std::memcpy(&held, bytes.data() + 4 * id, sizeof held);
            require(static_cast<double>(held) == value);
        }
    }

    support::ClapHost host;
    const clap::Plugin* plugin = nullptr;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
    bool active = false;
    clap::OutputEvents noOutput{
        nullptr, [](const clap::OutputEvents*, const clap::EventHeader*) { return false; }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    require(clap_entry.init("/nonexistent/Velmaris.clap"));
    {
        Host host;
        for (int calls = 0; !in.empty() && calls < 256; ++calls) host.step(in);
    }
    clap_entry.deinit();
    return 0;
}
