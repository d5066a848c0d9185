// velmaris render: a file through the plug-in, block by block, into a file
// exactly as long, written beside OUT and moved into place at the end.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "arguments.h"
#include "audio_format.h"
#include "audio_reader.h"
#include "audio_writer.h"
#include "automation.h"
#include "commands.h"
#include "failure.h"
#include "output_file.h"
#include "plugin.h"
#include "plugin_search.h"
#include "progress.h"
#include "text.h"

namespace cli {

constexpr long kDefaultBlockFrames = 512;
constexpr long kMaxBlockFrames = 1 << 20;
// The message in parseTail spells this limit out as 3600, so the two change together.
constexpr double kMaxTailSeconds = 3600.0;
// With --tail-level, how long the output must stay below it.
constexpr double kQuietSeconds = 0.2;

namespace {

// Accepts the whole text or nothing: "5s" leaves end on the s and is refused. An empty text
// converts nothing and leaves end at the terminator, so it needs its own test.
double parseTail(const std::string& text) {
    char* end = nullptr;
    // strtod sets errno only on failure, so a value left by an earlier call would look like a
    // range error.
    errno = 0;
    const double seconds = std::strtod(text.c_str(), &end);
    // Written as !(seconds >= 0.0) because strtod reads "nan" as a number, and every comparison
    // with NaN is false: seconds < 0.0 would let it through.
    if (text.empty() || *end != '\0' || errno == ERANGE || !(seconds >= 0.0) ||
        seconds > kMaxTailSeconds)
        throw Failure(Exit::usage, "--tail takes seconds from 0 to 3600, not '" + text + "'");
    return seconds;
}

// Turns decibels into an amplitude: 0 gives 1, -20 gives 0.1 and -90 about 0.0000316. The result
// is never negative, which leaves -1 free to mean that no level was given.
double parseLevel(const std::string& text) {
    char* end = nullptr;
    const double decibels = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(decibels) || decibels > 0.0)
        throw Failure(
            Exit::usage,
            "--tail-level takes a level in dB below full scale, such as -90, not '" + text + "'");
    return std::pow(10.0, decibels / 20.0);
}

// What the data held: said on stderr whatever --quiet says.
void warnAboutTheData(const AudioReader& reader, const AudioWriter& writer) {
    const std::string in = reader.path() == "-" ? "standard input" : reader.path();
    // A nonzero promisedBytes is the sign of a truncated file. These counts grow while blocks are
    // read and written, so they are reported only after the last block.
    if (reader.promisedBytes())
        std::fprintf(stderr,
                     "velmaris: warning: %s is truncated: its header promises %lld bytes of audio "
                     "and it holds %lld; rendered what is there\n",
                     in.c_str(), static_cast<long long>(reader.promisedBytes()),
                     static_cast<long long>(reader.presentBytes()));
    if (reader.nonFiniteSamples())
        std::fprintf(stderr,
                     "velmaris: warning: IN held %s that are not finite (NaN or infinite)\n",
                     counted(reader.nonFiniteSamples(), "sample").c_str());
    if (writer.nonFiniteSamples())
        std::fprintf(stderr, "velmaris: warning: the output held %s that are not finite%s\n",
                     counted(writer.nonFiniteSamples(), "sample").c_str(),
                     writer.writesNonFiniteAsZero() ? ", written as 0" : "");
    if (writer.clippedSamples())
        std::fprintf(stderr, "velmaris: warning: %s beyond full scale were clipped\n",
                     counted(writer.clippedSamples(), "sample").c_str());
}

}  // namespace

// Options are read first, then IN is opened, then the plug-in gets its state and settings, and the
// writer is made last. A mistake in any earlier step therefore ends the command before output is
// begun.
int renderCommand(const Words& words) {
    const Arguments args("render", words,
                         {{"plugin", "block", "precision", "load-state", "save-state", "format",
                           "tail", "tail-level"},
                          {"set", "automate"},
                          {"overwrite", "quiet", "glide"}});
    if (args.positional().size() != 2)
        throw Failure(Exit::usage, "render needs IN and OUT (see velmaris --help)");
    const std::string inPath = args.positional()[0];
    const std::string outPath = args.positional()[1];
    const bool overwrite = args.flag("overwrite");
    const bool quiet = args.flag("quiet");
    const auto blockFrames =
        static_cast<int>(args.number("block", kDefaultBlockFrames, 1, kMaxBlockFrames));
    const Precision precision = parsePrecision(args.value("precision", "single"));
    std::vector<Setting> settings;
    for (const std::string& text : args.all("set")) settings.push_back(parseSetting(text));
    const AudioFormat requested =
        args.has("format") ? parseFormat(args.value("format")) : AudioFormat{};
    const double tailSeconds = args.has("tail") ? parseTail(args.value("tail")) : 0.0;
    const double tailLevel = args.has("tail-level") ? parseLevel(args.value("tail-level")) : -1.0;
    if (args.has("tail-level") && !args.has("tail"))
        throw Failure(Exit::usage, "--tail-level ends a --tail early; give --tail SECONDS too");
    std::vector<Automation> automations;
    for (const std::string& text : args.all("automate"))
        automations.push_back(parseAutomation(text));

    // A state file may be saved over the one loaded, but no file this
    // render writes may be another it writes or reads.
    const std::string statePath = args.has("save-state") ? args.value("save-state") : "";
    const std::string loadedPath = args.has("load-state") ? args.value("load-state") : "";
    // The first call leaves out --load-state and the second leaves out --save-state, so the one
    // pair never compared is the permitted one. An option that was not given is passed as an empty
    // path.
    checkSeparateFiles({{"OUT", outPath}, {"--save-state", statePath}}, {{"IN", inPath}});
    checkSeparateFiles({{"OUT", outPath}}, {{"--load-state", loadedPath}});

    AudioReader reader(inPath);
    if (reader.channels() > 2)
        throw Failure(Exit::inputFile, inPath + " has " + std::to_string(reader.channels()) +
                                           " channels; velmaris renders mono and stereo files");
    const PluginLibrary library(pluginPath(args));
    const PluginInstance plugin(library);
    // The settings follow the loaded state, so that --set changes single values of it.
    if (args.has("load-state")) plugin.loadState(args.value("load-state"));
    plugin.apply(settings);
    for (Automation& automation : automations) {
        // Both options are compared by index, not by text, because a parameter can be given by
        // name, by name in another case or by number: --set 0=0.5 clashes with an --automate that
        // names parameter 0.
        automation.parameter = plugin.findParameter(automation.name);
        for (const Setting& setting : settings)
            if (plugin.lookUpParameter(setting.name) == automation.parameter)
                throw Failure(Exit::usage, "--set " + setting.name + " and --automate " +
                                               automation.name + " name the same parameter");
    }
    const bool stateToStandardOutput =
        args.has("save-state") && writesToStandardOutput(args.value("save-state"));
    // Asked now although the state is written at the end, so that a refusal does not come after a
    // long render.
    if (args.has("save-state")) checkMayWrite(args.value("save-state"), overwrite);

    BlockRenderer renderer(plugin, precision, blockFrames, reader.channels());
    const int outChannels = renderer.outputChannels();
    const AudioFormat format =
        chooseOutputFormat(requested, outPath, reader.format(), outChannels, reader.sampleRate());
    AudioWriter writer(outPath, format, outChannels, reader.sampleRate(), overwrite);
    // With the audio on standard output, what velmaris says goes to stderr.
    FILE* const report = writesToStandardOutput(outPath) || stateToStandardOutput ? stderr : stdout;
    if (!quiet && reader.channels() == 1 && outChannels == 2)
        std::fprintf(stderr, "velmaris: %s is mono: it feeds both inputs, and OUT is stereo\n",
                     inPath.c_str());

    const auto block = static_cast<std::size_t>(blockFrames);
    const double rate = reader.sampleRate();
    // Half a second at 44100 Hz makes 22050 frames.
    const auto tailFrames = static_cast<std::int64_t>(std::llround(tailSeconds * rate));
    // Both buffers are interleaved and hold one full block; a shorter block uses only their
    // beginning.
    std::vector<double> in(block * static_cast<std::size_t>(reader.channels()));
    std::vector<double> out(block * static_cast<std::size_t>(outChannels));
    // An unknown length must stay negative: -1 plus the tail's frames would pass for a real total.
    Progress progress(reader.frames() < 0 ? -1 : reader.frames() + tailFrames, quiet);
    // The automation's values at time 0 are set before holdSettings, which then holds them from
    // frame 0 together with the --set values. holdSettings in turn has to follow start.
    automate(plugin, automations, 0.0);
    plugin.start(static_cast<float>(rate), blockFrames, precision);
    if (!args.flag("glide")) renderer.holdSettings();
    std::int64_t frames = 0;
    // Each block ramps to the automation's value at its end, so the
    // plug-in's per-block ramps follow the line. The last block is as short
    // as what is left: never padded.
    while (const std::size_t got = reader.read(in.data(), block)) {
        // The time is that of the block's last edge: at 44100 Hz the first block of 512 frames
        // aims at 512 / 44100, about 0.0116 s.
        automate(plugin, automations,
                 static_cast<double>(frames + static_cast<std::int64_t>(got)) / rate);
        renderer.process(in.data(), got, out.data());
        writer.write(out.data(), got);
        frames += static_cast<std::int64_t>(got);
        progress.update(frames);
    }
    // The tail: silence in, so what rings on is heard to its end; with a
    // level, until the output has stayed below it for a while.
    std::fill(in.begin(), in.end(), 0.0);
    // At 44100 Hz this is 8820 frames.
    const auto quietFrames = static_cast<std::int64_t>(std::llround(kQuietSeconds * rate));
    std::int64_t quietSoFar = 0;
    // Ends when the tail is used up or the output has been quiet for long enough, whichever comes
    // first. Without --tail-level quietSoFar stays 0 and the tail runs its full length.
    for (std::int64_t left = tailFrames; left > 0 && quietSoFar < quietFrames;) {
        // A tail of 1000 frames in blocks of 512 is rendered as 512 and then 488.
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(left, blockFrames));
        // frames goes on counting from the start of the file, so automation points that lie in the
        // tail still take effect.
        automate(plugin, automations,
                 static_cast<double>(frames + static_cast<std::int64_t>(count)) / rate);
        renderer.process(in.data(), count, out.data());
        writer.write(out.data(), count);
        frames += static_cast<std::int64_t>(count);
        left -= static_cast<std::int64_t>(count);
        progress.update(frames);
        if (tailLevel >= 0.0)
            for (std::size_t k = 0; k < count; ++k) {
                // A frame is quiet only when each channel is below the level; NaN fails the
                // comparison and counts as loud. One loud frame starts the count again. The count
                // carries over from block to block but is tested only between blocks: with 8820
                // frames needed and blocks of 512, a tail quiet from its start ends after 18
                // blocks, or 9216 frames.
                bool belowLevel = true;
                for (int c = 0; c < outChannels; ++c)
                    belowLevel =
                        belowLevel && std::fabs(out[k * static_cast<std::size_t>(outChannels) +
                                                    static_cast<std::size_t>(c)]) < tailLevel;
                quietSoFar = belowLevel ? quietSoFar + 1 : 0;
            }
    }
    plugin.stop();
    progress.finish();
    // Taken before the files are finished, so the speed in the summary covers the rendering and
    // not the saving.
    const double seconds = progress.elapsedSeconds();

    // This is the state after the last block, so automated parameters are saved at their final
    // values. It comes before commit: if saving throws, OUT has not been committed.
    if (args.has("save-state")) plugin.saveState(args.value("save-state"), overwrite);
    writer.commit();
    warnAboutTheData(reader, writer);
    if (!quiet)
        std::fprintf(report, "%s: %s, %s\n", outPath == "-" ? "standard output" : outPath.c_str(),
                     renderSummary(frames, reader.sampleRate(), seconds).c_str(),
                     describeFormat(format.code()).c_str());
    return static_cast<int>(Exit::ok);
}

}  // namespace cli
