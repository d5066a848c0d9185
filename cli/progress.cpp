/*
 * Draws a percentage bar on stderr by rewriting one line, and words the closing line about a
 * render's speed. update() takes the frames done so far and paces its own drawing. finish() wipes
 * the bar and does nothing when none is drawn, so the destructor can call it again, or for the
 * first time when an exception ends the work.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {
constexpr auto kQuietPeriod = std::chrono::milliseconds(400);  // no bar for short renders
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;
}  // namespace

Progress::Progress(std::int64_t totalFrames, bool quiet)
    : total(totalFrames),
      enabled(!quiet && totalFrames > 0 && isatty(STDERR_FILENO)),
      started(Clock::now()),
      lastDrawn(started) {}

Progress::~Progress() {
    finish();
}

void Progress::update(std::int64_t framesDone) {
    if (!enabled) return;
    const auto now = Clock::now();
    // lastDrawn starts equal to started, so the first bar waits for 400 ms and later ones come at
    // least 100 ms apart.
    if (now - started < kQuietPeriod || now - lastDrawn < kRedrawPeriod) return;
    lastDrawn = now;
    const double fraction =
        total > 0 ? static_cast<double>(framesDone) / static_cast<double>(total) : 1.0;
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<std::size_t>(kBarWidth), ' ');
    for (int i = 0; i < filled && i < kBarWidth; ++i) bar[static_cast<std::size_t>(i)] = '#';
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
    drawn = true;
}

void Progress::finish() {
    if (!drawn) return;
    // The bar takes 47 columns, 43 up to the space and 4 for the percentage, so 48 blanks cover
    // it.
    std::fprintf(stderr, "\r%*s\r", kBarWidth + 8, "");
    std::fflush(stderr);
    drawn = false;
}

double Progress::elapsedSeconds() const {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

std::string renderSummary(std::int64_t frames, int sampleRate, double seconds) {
    const double audioSeconds = static_cast<double>(frames) / static_cast<double>(sampleRate);
    // The floor avoids dividing by a zero time. Zero frames give speed 0, which must not reach the
    // reciprocal below.
    const double speed = audioSeconds / (seconds > 1e-6 ? seconds : 1e-6);
    char pace[64];
    if (speed >= 1.0)
        std::snprintf(pace, sizeof pace, "%.*fx real time", speed < 100.0 ? 1 : 0, speed);
    else if (speed > 0.0)
        std::snprintf(pace, sizeof pace, "%.3g times slower than real time", 1.0 / speed);
    else
        std::snprintf(pace, sizeof pace, "no audio");
    char text[160];
    std::snprintf(text, sizeof text, "%lld frame%s, %.3f s of audio in %.3f s (%s)",
                  static_cast<long long>(frames), frames == 1 ? "" : "s", audioSeconds, seconds,
                  pace);
    return text;
}

}  // namespace cli
