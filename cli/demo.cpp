// velmaris demo: generated material through Velmaris with "Freq" swept by
// automation between blocks, written next to a dry copy.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "arguments.h"
#include "audio_format.h"
#include "audio_writer.h"
#include "automation.h"
#include "commands.h"
#include "demo_signal.h"
#include "failure.h"
#include "output_file.h"
#include "plugin.h"
#include "plugin_search.h"
#include "progress.h"
#include "text.h"

namespace cli {

namespace {
// "Freq" from 0.15 up to 0.8 half way and back, a raised cosine drawn
// through a point a second: render --automate takes the same text.
constexpr const char* kSweep =
    "Freq=0:0.15,1:0.245,2:0.475,3:0.705,4:0.8,5:0.705,6:0.475,7:0.245,8:0.15";
// Used both to set the plug-in and to print the render command, so the two cannot drift apart.
constexpr const char* kDemoReso = "Reso=0.6";
}  // namespace

// Arguments and settings are parsed before the folder is made, so a mistyped option leaves nothing
// on disk. Both writers stay uncommitted until the whole render is done; a failure before that
// puts neither file at its name.
int demoCommand(const Words& words, const std::string& program) {
    const Arguments args("demo", words,
                         {{"plugin", "block", "precision"}, {"set"}, {"overwrite", "quiet"}});
    if (args.positional().size() > 1) throw Failure(Exit::usage, "demo takes at most one folder");
    const std::string folder = args.positional().empty() ? "." : args.positional()[0];
    const bool overwrite = args.flag("overwrite");
    const bool quiet = args.flag("quiet");
    const auto blockFrames = static_cast<int>(args.number("block", 512, 1, 1 << 20));
    const Precision precision = parsePrecision(args.value("precision", "single"));
    std::vector<Setting> settings;
    for (const std::string& text : args.all("set")) settings.push_back(parseSetting(text));

    // A folder that exists already is fine. mkdir makes only the last part of the path, so a
    // missing parent is reported as a failure.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        throw Failure(Exit::output,
                      "cannot make the folder " + folder + ": " + std::strerror(errno));
    const std::string dryPath = folder + "/velmaris-demo-dry.wav";
    const std::string wetPath = folder + "/velmaris-demo-wet.wav";
    checkSeparateFiles({{"the dry file", dryPath}, {"the wet file", wetPath}});

    // The library is declared before the instance made from it, so it is destroyed after it.
    const PluginLibrary library(pluginPath(args));
    const PluginInstance plugin(library);
    std::vector<Automation> sweep = {parseAutomation(kSweep)};
    // parseAutomation() leaves the index at -1; it has to be filled in here, before the sweep is
    // used.
    sweep[0].parameter = plugin.lookUpParameter("Freq");
    if (sweep[0].parameter < 0)
        throw Failure(Exit::pluginRefused, "the demo sweeps the parameter \"Freq\", which " +
                                               plugin.displayName() + " does not have");
    // Compares indexes, not names, so another way of naming the same parameter is caught too.
    for (const Setting& setting : settings)
        if (plugin.lookUpParameter(setting.name) == sweep[0].parameter)
            throw Failure(Exit::usage, "demo sweeps \"Freq\" itself, so --set " + setting.name +
                                           " would have no effect; set the other parameters");
    // Comes before the user's settings, so that --set Reso=... overrides it. A plug-in without
    // "Reso" is still accepted.
    if (plugin.lookUpParameter("Reso") >= 0) plugin.apply({parseSetting(kDemoReso)});
    plugin.apply(settings);
    BlockRenderer renderer(plugin, precision, blockFrames, 2);
    const int outChannels = renderer.outputChannels();
    const AudioFormat floatWav{SF_FORMAT_WAV, SF_FORMAT_FLOAT};
    AudioWriter dry(dryPath, floatWav, 2, kDemoSampleRate, overwrite);
    // The dry file is stereo like the generated signal, while the wet one has as many channels as
    // the renderer puts out.
    AudioWriter wet(wetPath, floatWav, outChannels, kDemoSampleRate, overwrite);

    const std::vector<double> signal = demoSignal();
    // The signal is interleaved stereo, two samples to a frame.
    const std::size_t frames = signal.size() / 2;
    dry.write(signal.data(), frames);

    const auto block = static_cast<std::size_t>(blockFrames);
    // Room for a full block; a shorter last block fills only the front of it.
    std::vector<double> out(block * static_cast<std::size_t>(outChannels));
    Progress progress(static_cast<std::int64_t>(frames), quiet);
    // As render --automate does it: the start value holds from frame 0, and
    // each block ramps to the value at its end.
    automate(plugin, sweep, 0.0);
    plugin.start(static_cast<float>(kDemoSampleRate), blockFrames, precision);
    renderer.holdSettings();
    for (std::size_t start = 0; start < frames; start += block) {
        // The last block may be short: 1000 frames in blocks of 512 give 512 and then 488, so the
        // signal is never read past its end.
        const std::size_t count = frames - start < block ? frames - start : block;
        // The time is that of the block's end, so the first block of 512 frames aims at the value
        // for 512 / kDemoSampleRate seconds. The cast to double keeps the fraction of a second in
        // the division.
        automate(plugin, sweep, static_cast<double>(start + count) / kDemoSampleRate);
        renderer.process(signal.data() + 2 * start, count, out.data());
        wet.write(out.data(), count);
        progress.update(static_cast<std::int64_t>(start + count));
    }
    plugin.stop();
    progress.finish();
    // Taken before the commits, so the time to flush and close the files does not count towards
    // the render's speed.
    const double seconds = progress.elapsedSeconds();
    // Each commit moves its own file into place; if the second fails, the dry file is already at
    // its name. The summary is printed only after both.
    dry.commit();
    wet.commit();
    if (!quiet) {
        std::printf(
            "demo: %.1f s of generated music through %s, \"Freq\" swept 0.15 -> 0.8 -> "
            "0.15 in %d-frame blocks\n",
            kDemoSeconds, plugin.displayName().c_str(), blockFrames);
        std::printf("dry: %s\nwet: %s\n", dryPath.c_str(), wetPath.c_str());
        std::string options = "--block " + std::to_string(blockFrames);
        if (precision == Precision::float64) options += " --precision double";
        // The same order as the settings were applied above: the demo's own "Reso" first, then the
        // user's, so a later value for it still wins.
        options += std::string(" --set ") + kDemoReso;
        for (const std::string& text : args.all("set")) options += " --set " + shellWord(text);
        // Started by a path, velmaris is named by it; by a bare name, it
        // was found on the PATH.
        const std::string self = program.empty() ? "velmaris" : program;
        // The paths go through shellWord() because a folder name may hold spaces; kSweep has only
        // letters, digits and "=:.,", which a shell leaves alone.
        std::printf("the wet file is also: %s render %s WET.wav %s --automate %s\n",
                    shellWord(self).c_str(), shellWord(dryPath).c_str(), options.c_str(), kSweep);
        std::printf(
            "%s\n",
            renderSummary(static_cast<std::int64_t>(frames), kDemoSampleRate, seconds).c_str());
    }
    return static_cast<int>(Exit::ok);
}

}  // namespace cli
