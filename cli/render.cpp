// velmaris render: a file through the plug-in, block by block, into a file
// exactly as long, written beside OUT and moved into place at the end.
#include <cstdio>
#include <vector>

#include "arguments.h"
#include "audio_file.h"
#include "commands.h"
#include "failure.h"
#include "plugin.h"
#include "progress.h"

namespace cli {

constexpr long kDefaultBlockFrames = 512;
constexpr long kMaxBlockFrames = 1 << 20;

int renderCommand(const Words& words) {
    const Arguments args("render", words,
                         {{"plugin", "block", "precision", "load-state", "save-state", "format"},
                          {"set"},
                          {"overwrite", "quiet"}});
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

    AudioReader reader(inPath);
    if (reader.channels() > 2)
        throw Failure(Exit::inputFile, inPath + " has " + std::to_string(reader.channels()) +
                                           " channels; velmaris renders mono and stereo files");
    const PluginLibrary library(args.value("plugin", host::defaultPluginPath()));
    const PluginInstance plugin(library);
    if (args.has("load-state")) plugin.loadState(args.value("load-state"));
    plugin.apply(settings);
    if (args.has("save-state")) checkMayWrite(args.value("save-state"), overwrite);

    BlockRenderer renderer(plugin, precision, blockFrames, reader.channels());
    const int outChannels = renderer.outputChannels();
    const AudioFormat format = chooseOutputFormat(requested, outPath, reader.format(), outChannels);
    AudioWriter writer(outPath, format, outChannels, reader.sampleRate(), overwrite);
    if (!quiet && reader.channels() == 1 && outChannels == 2)
        std::fprintf(stderr, "velmaris: %s is mono: it feeds both inputs, and OUT is stereo\n",
                     inPath.c_str());

    const auto block = static_cast<std::size_t>(blockFrames);
    std::vector<double> in(block * static_cast<std::size_t>(reader.channels()));
    std::vector<double> out(block * static_cast<std::size_t>(outChannels));
    Progress progress(reader.frames(), quiet);
    plugin.start(static_cast<float>(reader.sampleRate()), blockFrames, precision);
    std::int64_t frames = 0;
    // The last block is as short as what is left: never padded.
    while (const std::size_t got = reader.read(in.data(), block)) {
        renderer.process(in.data(), got, out.data());
        writer.write(out.data(), got);
        frames += static_cast<std::int64_t>(got);
        progress.update(frames);
    }
    plugin.stop();
    progress.finish();
    const double seconds = progress.elapsedSeconds();

    if (args.has("save-state")) plugin.saveState(args.value("save-state"), overwrite);
    writer.commit();
    if (!quiet) {
        if (writer.clippedSamples())
            std::fprintf(stderr, "velmaris: %lld samples were beyond full scale and were clipped\n",
                         static_cast<long long>(writer.clippedSamples()));
        if (writer.nonFiniteSamples())
            std::fprintf(stderr, "velmaris: %lld samples were not numbers and were written as 0\n",
                         static_cast<long long>(writer.nonFiniteSamples()));
        std::printf("%s: %s, %s\n", outPath.c_str(),
                    renderSummary(frames, reader.sampleRate(), seconds).c_str(),
                    describeFormat(format.code()).c_str());
    }
    return static_cast<int>(Exit::ok);
}

}  // namespace cli
