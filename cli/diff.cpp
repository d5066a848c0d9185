// velmaris diff: the largest sample difference between two audio files, for
// regression checks and null tests. Exit 0 only when they are identical.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "arguments.h"
#include "audio_reader.h"
#include "commands.h"
#include "failure.h"
#include "text.h"

namespace cli {

namespace {
// Counted in frames, not samples, so each buffer holds this many times its file's channel count. A
// read that returns fewer frames than this is taken as the end of that file.
constexpr std::size_t kFramesPerRead = 8192;
}

// Options are checked before either file is opened. The two files are then read in step, block by
// block, and compared sample by sample. Differing headers or lengths don't stop the comparison:
// they are collected and reported beside it, and any one of them rules out success, even with a
// tolerance.
int diffCommand(const Words& words) {
    const Arguments args("diff", words, {{"tolerance"}, {}, {"quiet"}});
    if (args.positional().size() != 2) throw Failure(Exit::usage, "diff needs two files, A and B");
    if (args.positional()[0] == "-" && args.positional()[1] == "-")
        throw Failure(Exit::usage, "diff reads at most one file from standard input");
    // A level in dB relative to full scale: differences up to it count as
    // none.
    double tolerance = 0.0;
    if (args.has("tolerance")) {
        const std::string text = args.value("tolerance");
        char* end = nullptr;
        const double decibels = std::strtod(text.c_str(), &end);
        // strtod consumes nothing from an empty string and leaves end on its terminator, hence the
        // separate test for empty. It also accepts "inf" and "nan", which the finite test turns
        // away.
        if (text.empty() || *end != '\0' || !std::isfinite(decibels))
            throw Failure(Exit::usage,
                          "--tolerance takes a level in dB, such as -120, not '" + text + "'");
        // Decibels to linear amplitude: -120 gives 10^-6, and 0 gives 1.0, full scale.
        tolerance = std::pow(10.0, decibels / 20.0);
    }
    AudioReader a(args.positional()[0]);
    AudioReader b(args.positional()[1]);
    const bool quiet = args.flag("quiet");
    std::vector<std::string> mismatches;
    if (a.channels() != b.channels())
        mismatches.push_back("A has " + counted(a.channels(), "channel") + ", B has " +
                             std::to_string(b.channels()));
    if (a.sampleRate() != b.sampleRate())
        mismatches.push_back("A is at " + std::to_string(a.sampleRate()) + " Hz, B at " +
                             std::to_string(b.sampleRate()) + " Hz");

    const auto channelsA = static_cast<std::size_t>(a.channels());
    const auto channelsB = static_cast<std::size_t>(b.channels());
    // Only channels that both files have are compared: stereo against mono checks channel 0 alone.
    const std::size_t common = channelsA < channelsB ? channelsA : channelsB;
    std::vector<double> blockA(kFramesPerRead * channelsA), blockB(kFramesPerRead * channelsB);
    double largest = 0.0;
    std::int64_t largestFrame = -1;
    std::size_t largestChannel = 0;
    std::int64_t differing = 0;
    std::int64_t position = 0;
    // What each file holds, counted as read: a stream's header need not say.
    std::int64_t framesA = 0, framesB = 0;
    for (;;) {
        const std::size_t gotA = a.read(blockA.data(), kFramesPerRead);
        const std::size_t gotB = b.read(blockB.data(), kFramesPerRead);
        const std::size_t both = gotA < gotB ? gotA : gotB;
        for (std::size_t k = 0; k < both; ++k)
            for (std::size_t c = 0; c < common; ++c) {
                const double x = blockA[k * channelsA + c];
                const double y = blockB[k * channelsB + c];
                // NaN never equals itself, so a pair of NaNs needs its own test to count as equal.
                // Equal infinities stop here too, before x - y could turn them into NaN.
                if (x == y || (std::isnan(x) && std::isnan(y))) continue;
                ++differing;
                // A NaN against a number is the largest difference there is.
                const double difference = std::isnan(x - y) ? INFINITY : std::fabs(x - y);
                // Strictly larger, so among equal differences the earliest frame is kept, and
                // within it the lowest channel.
                if (difference > largest || largestFrame < 0) {
                    largest = difference;
                    largestFrame = position + static_cast<std::int64_t>(k);
                    largestChannel = c;
                }
            }
        // Advances by the frames compared, so it ends as the common length, while framesA and
        // framesB go on counting the longer file.
        position += static_cast<std::int64_t>(both);
        framesA += static_cast<std::int64_t>(gotA);
        framesB += static_cast<std::int64_t>(gotB);
        // Ends only when both reads fall short, so the longer file is read out and its frames
        // counted. With 10000 and 20000 frames the reads give 8192/8192, 1808/8192 and 0/3616,
        // then stop.
        if (gotA != kFramesPerRead && gotB != kFramesPerRead) break;
    }
    if (framesA != framesB)
        mismatches.push_back("A has " + counted(framesA, "frame") + ", B has " +
                             std::to_string(framesB));

    const bool identical = mismatches.empty() && differing == 0;
    const bool withinTolerance =
        mismatches.empty() && args.has("tolerance") && largest <= tolerance;
    if (!quiet) {
        for (const std::string& mismatch : mismatches) std::printf("%s\n", mismatch.c_str());
        if (differing == 0) {
            const std::string extent = counted(position, "frame") + ", " +
                                       counted(static_cast<long long>(common), "channel");
            std::printf(
                mismatches.empty() ? "identical: %s\n" : "the common samples are identical (%s)\n",
                extent.c_str());
        } else {
            const double seconds =
                static_cast<double>(largestFrame) / static_cast<double>(a.sampleRate());
            // Full scale has its own wording, as its logarithm is 0. A difference of 0.5 prints as
            // 6.0 dB below, 2.0 as 6.0 dB above.
            char level[64];
            if (std::isinf(largest))
                std::snprintf(level, sizeof level, "a number against NaN or infinity");
            else if (largest > 1.0)
                std::snprintf(level, sizeof level, "%.1f dB above full scale",
                              20.0 * std::log10(largest));
            else if (largest == 1.0)
                std::snprintf(level, sizeof level, "at full scale");
            else
                std::snprintf(level, sizeof level, "%.1f dB below full scale",
                              -20.0 * std::log10(largest));
            const std::string differ =
                counted(differing, "sample") + (differing == 1 ? " differs" : " differ");
            std::printf(
                "%s; the largest difference is %.9g at frame %lld (%.6f s), channel %zu: "
                "%s\n",
                differ.c_str(), largest, static_cast<long long>(largestFrame), seconds,
                largestChannel, level);
            if (withinTolerance)
                std::printf("equal within the tolerance of %s dB\n",
                            args.value("tolerance").c_str());
            else if (args.has("tolerance") && mismatches.empty())
                std::printf("beyond the tolerance of %s dB\n", args.value("tolerance").c_str());
        }
    }
    // A difference within the tolerance also exits with 0. With --quiet this status is the only
    // result.
    return static_cast<int>(identical || withinTolerance ? Exit::ok : Exit::different);
}

}  // namespace cli
