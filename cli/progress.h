// The progress bar on stderr, drawn only when stderr is a terminal and the
// work has already taken longer than a moment, and the closing summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

class Progress {
public:
    // totalFrames < 0: unknown, and no bar is drawn.
    Progress(std::int64_t totalFrames, bool quiet);
    ~Progress();
    void update(std::int64_t framesDone);
    void finish();  // clears the bar
    double elapsedSeconds() const;

private:
    using Clock = std::chrono::steady_clock;
    std::int64_t total;
    bool enabled;
    bool drawn = false;
    Clock::time_point started;
    Clock::time_point lastDrawn;
};

// "220500 frames, 5.000 s of audio in 0.042 s (119x real time)"
std::string renderSummary(std::int64_t frames, int sampleRate, double seconds);

}  // namespace cli
