// velmaris live's period callback as JACK calls it, inside
// RealtimeSanitizer's real-time scope: a dummy server of its own, a player
// sending a signal and controller events into it at two period sizes. The
// runtime stops the process at the first allocation, lock or blocking
// system call in the callback, libjack's buffer and event calls included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "live_client.h"
#include "live_support.h"

extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();

namespace {

std::atomic<unsigned> checkedPeriods{0};

int checkedPeriod(jack_nframes_t frames, void* self) noexcept {
    __rtsan_realtime_enter();
    const int result = cli::LiveClient::periodEntry(frames, self);
    __rtsan_realtime_exit();
    checkedPeriods.fetch_add(1, std::memory_order_relaxed);
    return result;
}

TEST(RealtimeLive, PeriodsWithControllerEventsMakeNoUnsafeCall) {
    constexpr std::size_t kFrames = 8192;
    std::vector<float> left(kFrames), right(kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) {
        left[k] = static_cast<float>((k % 17) * 0.1 - 0.8);
        right[k] = k < 1024 ? 0.0f : static_cast<float>((k % 5) * -0.2 + 0.4);
    }
    std::vector<livetest::MidiEvent> events;
    for (std::uint32_t k = 0; k < kFrames; k += 97)
        events.push_back({k,
                          {0xB0, static_cast<unsigned char>(k % 2 ? 74 : 71),
                           static_cast<unsigned char>(k % 128)}});
    events.push_back({5000, {0x90, 60, 100}});
    std::sort(events.begin(), events.end(),
              [](const auto& a, const auto& b) { return a.frame < b.frame; });
    cli::MidiMap map;
    std::memset(map.parameterOf, -1, sizeof map.parameterOf);
    map.parameterOf[74] = 0;
    map.parameterOf[71] = 1;
    for (const int period : {64, 1000}) {
        livetest::JackServer server("rtsan", period);
        livetest::Rig rig(left, right, events);
        core::PluginCore plugin(cli::kLiveRules);
        cli::LiveClient live(plugin, map);
        live.open("velmaris");
        live.registerPorts();
        checkedPeriods = 0;
        live.start(checkedPeriod);
        live.connect({"live-player:out_1", "live-player:out_2"}, "live-player:midi_out",
                     {"live-recorder:in_1", "live-recorder:in_2"});
        ASSERT_TRUE(rig.waitForConnections(20.0));
        rig.play();
        ASSERT_TRUE(rig.waitForTake(30.0));
        live.stop();
        EXPECT_GE(checkedPeriods.load(), kFrames / static_cast<unsigned>(period)) << period;
    }
}

}  // namespace
